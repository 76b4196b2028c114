#pragma once
// One machine of a network game played in the test's own process: its game on the test's engine
// doubles, handed the session's client and (on the host) its server as the lobby hands them over,
// and the currency fares a test places in its world.
#include <memory>
#include <vector>

#include "engine/net/ZKClient.h"
#include "engine/net/ZKServer.h"
#include "game/play/Game.h"
#include "game/play/MultiplayerMode.h"
#include "game/traffic/CurrencyPedestrian.h"
#include "game/traffic/Pedestrian.h"
#include "tests/support/EngineDoubles.h"
#include "tests/support/FakeMenuExits.h"

namespace play_testing {

    struct Machine {
        Machine(testing_support::EngineDoubles& engine, testing_support::RecordingFrontEndServices& services, ZKClient* c,
                ZKServer* s)
            : client(c) {
            game = std::make_unique<Game>(engine.services, &exits, &services);
            // As the lobby hands them over: the game closes them at its end.
            game->client = c;
            game->server = s;
            game->vehicles.client = c;
            game->vehicles.server = s;
            for (int calls = 0; !game->IsReady() && calls < 1000; ++calls) game->Load();
        }
        // Out of the world before any game takes the crowd's kinds with it.
        void Close() {
            for (auto& p : currency) {
                p->LeaveCabQuietly();
                game->world.Remove(p.get());
                game->world.physics.RemoveObject(p.get());
                game->world.objectChannel.Forget(p.get());
            }
            currency.clear();
            active.clear();
            if (mode) mode->Disconnect();
            game->Reset(true);
            mode = nullptr;
        }
        testing_support::FakeMenuExits exits;
        std::unique_ptr<Game> game;
        ZKClient* client;
        MultiplayerMode* mode = nullptr;
        PedestrianSite site;
        std::vector<std::unique_ptr<CurrencyPedestrian>> currency;
        std::vector<CurrencyPedestrian*> active;
    };

} // namespace play_testing
