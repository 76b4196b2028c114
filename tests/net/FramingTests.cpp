// Framing, dispatch, the payload reader and the control-message codecs, without a session.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/net/NetProtocol.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace nettest;

// Frames go to a channel by their first byte, and the rest is its payload. A channel under a taken
// id is refused and gets no client, while adding the channel already listed succeeds. Once the
// holder is removed, the id is free for another channel.
TEST(NetFraming, DispatchGoesToTheFirstChannelWithTheId) {
    ZKClient client;
    CaptureClientChannel first(5), second(5), other(6);
    testing_support::LogCapture log;
    EXPECT_TRUE(client.AddChannel(&first));
    // A second channel under a taken id would never receive: it is refused, and says so.
    EXPECT_FALSE(client.AddChannel(&second));
    EXPECT_TRUE(log.Contains("ZKCLIENT: Channel 5 is taken"));
    EXPECT_EQ(second.GetClient(), nullptr);
    EXPECT_TRUE(client.AddChannel(&other));
    EXPECT_TRUE(client.AddChannel(&first)) << "the same channel again is no second channel";
    EXPECT_EQ(first.GetClient(), &client);

    const uint8_t oneByte[] = {5};
    client.DispatchFrame(oneByte, 1);
    // The frame reaches first exactly once, so adding first a second time did not list it twice.
    ASSERT_EQ(first.Count(), 1u);
    EXPECT_TRUE(first.Got()[0].empty()) << "a one-byte frame has a payload of size 0";
    EXPECT_EQ(second.Count(), 0u);

    // Id 200 matches no channel. A zero length and a null pointer are dropped before any lookup,
    // so the total stays at the single frame delivered earlier.
    const uint8_t unknown[] = {200, 1, 2};
    client.DispatchFrame(unknown, 3);
    client.DispatchFrame(unknown, 0);
    client.DispatchFrame(nullptr, 4);
    EXPECT_EQ(first.Count() + second.Count() + other.Count(), 1u);

    // Removing clears the channel's client and frees id 5, so the channel refused before can now
    // be added. The frame for id 5 then goes only to it, and first keeps its old count of 1.
    client.RemoveChannel(&first);
    EXPECT_EQ(first.GetClient(), nullptr);
    EXPECT_TRUE(client.AddChannel(&second)) << "the id is free again";
    const uint8_t frame[] = {5, 9, 8};
    client.DispatchFrame(frame, 3);
    EXPECT_EQ(first.Count(), 1u);
    ASSERT_EQ(second.Count(), 1u);
    EXPECT_EQ(second.Got()[0], (Bytes{9, 8}));
}

// A receiver may remove itself and add another channel under the same id from inside Receive. The
// frame being dispatched ends at the channel it was found for, and the newly added channel only
// sees the next frame.
TEST(NetFraming, ReceiversMayChangeTheChannelListWhileTheyRun) {
    // The lobby's start receiver removes itself and registers the loading screen's channel.
    struct SelfRemoving : ClientChannel {
        // Both channels use id 255, so after the swap the same one-byte frame is routed to the
        // loading channel.
        SelfRemoving(CaptureClientChannel* next) : ClientChannel(255), next(next) {}
        void Receive(const uint8_t*, int32_t) override {
            ++calls;
            ZKClient* c = GetClient();
            c->RemoveChannel(this);
            c->AddChannel(next);
        }
        CaptureClientChannel* next;
        int calls = 0;
    };
    ZKClient client;
    CaptureClientChannel loading(255);
    // start is declared after loading, so it is destroyed first, while the channel it points to
    // still exists.
    SelfRemoving start(&loading);
    client.AddChannel(&start);
    const uint8_t go[] = {255};
    client.DispatchFrame(go, 1);
    EXPECT_EQ(start.calls, 1);
    EXPECT_EQ(loading.Count(), 0u) << "one frame reaches one channel";
    client.DispatchFrame(go, 1);
    EXPECT_EQ(start.calls, 1);
    EXPECT_EQ(loading.Count(), 1u);
}

// A channel's destructor takes it off its client's list. When the client is destroyed first, it
// clears each listed channel's client pointer instead.
TEST(NetFraming, ChannelsLeaveTheirEndpointWhenDestroyed) {
    ZKClient client;
    auto dead = std::make_unique<CaptureClientChannel>(3);
    client.AddChannel(dead.get());
    // Only the destructor unlists the channel here, since nothing calls RemoveChannel.
    dead.reset();
    const uint8_t frame[] = {3, 1};
    client.DispatchFrame(frame, 2);  // would reach freed memory if the channel stayed listed

    auto owned = std::make_unique<ZKClient>();
    CaptureClientChannel survivor(3);
    owned->AddChannel(&survivor);
    owned.reset();
    EXPECT_EQ(survivor.GetClient(), nullptr) << "destroying the client clears every owner";
}

// The server keeps the same rule for taken ids: second is refused and logged, has no server, and a
// frame for id 8 reaches only first.
TEST(NetFraming, ServerRefusesASecondChannelUnderATakenId) {
    ZKServer server(SharedString("s"), SharedString("S"), 0, 4);
    CaptureServerChannel first(8), second(8);
    testing_support::LogCapture log;
    EXPECT_TRUE(server.AddChannel(&first));
    EXPECT_FALSE(server.AddChannel(&second));
    EXPECT_TRUE(log.Contains("ZKNET: Channel 8 is taken"));
    EXPECT_EQ(second.GetServer(), nullptr);
    const uint8_t frame[] = {8, 1};
    server.DispatchFrame(0, frame, 2);
    EXPECT_EQ(first.Count(), 1u);
    EXPECT_EQ(second.Count(), 0u);
}

// The sender index is passed to the channel as given, -1 included. The one-byte frame sent with -1
// arrives with an empty payload.
TEST(NetFraming, ServerDispatchPassesTheSenderIndex) {
    ZKServer server(SharedString("s"), SharedString("S"), 0, 4);
    CaptureServerChannel a(7);
    server.AddChannel(&a);
    const uint8_t frame[] = {7, 1, 2};
    server.DispatchFrame(3, frame, 3);
    server.DispatchFrame(-1, frame, 1);
    EXPECT_EQ(a.Senders(), (std::vector<int32_t>{3, -1}));
    EXPECT_EQ(a.Got()[1].size(), 0u);
    server.RemoveChannel(&a);
    EXPECT_EQ(a.GetServer(), nullptr);
}

// A reader over seven bytes reads values little-endian, fails once a read would pass the end, and
// then stays failed.
TEST(NetFraming, PayloadReaderFailsStickilyAndReadsLittleEndian) {
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    PayloadReader r(bytes, sizeof bytes);
    EXPECT_EQ(r.u8(), 0x01);
    // The u32 starts at offset 1 and reads bytes 02 03 04 05 with the lowest byte first, giving
    // 0x05040302.
    EXPECT_EQ(r.u32(), 0x05040302u) << "unaligned";
    EXPECT_EQ(r.remaining(), 2u);
    // Only two bytes remain, so the read fails and returns 0. The failed reader then reports
    // nothing remaining.
    EXPECT_EQ(r.u32(), 0u) << "past the end";
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.u8(), 0) << "failure is sticky";
    EXPECT_EQ(r.remaining(), 0u);

    // A string of 8 bytes over 7 fails and returns an empty string, not the bytes that were there.
    PayloadReader s(bytes, sizeof bytes);
    EXPECT_TRUE(s.str(8).empty());
    EXPECT_FALSE(s.ok());
    PayloadReader t(bytes, sizeof bytes);
    // A skip of the largest size_t must fail rather than wrap the position round to a small value.
    EXPECT_FALSE(t.skip(std::numeric_limits<size_t>::max())) << "no overflow on huge lengths";
    PayloadReader u(bytes, sizeof bytes);
    // ExpectExactly fails on 7 bytes when 6 are asked for, while ExpectAtLeast passes when the
    // length equals its bound.
    EXPECT_FALSE(u.ExpectExactly(6));
    EXPECT_TRUE(PayloadReader(bytes, 7).ExpectAtLeast(7));

    std::vector<uint8_t> out;
    PayloadWriter w(out);
    // Each float takes 4 bytes: NaN at offset 0, infinity at 4 and 2.5 at 8. A finite-only read of
    // the NaN fails, while a reader started at offset 8 gets 2.5.
    w.f32(std::numeric_limits<float>::quiet_NaN());
    w.f32(std::numeric_limits<float>::infinity());
    w.f32(2.5f);
    PayloadReader f(out.data(), out.size());
    f.f32Finite();
    EXPECT_FALSE(f.ok());
    PayloadReader g(out.data() + 8, 4);
    EXPECT_EQ(g.f32Finite(), 2.5f);
    EXPECT_TRUE(g.ok());

    EXPECT_EQ(plat::NetAddress{}.IpText(), "0.0.0.0") << "an unknown address";
    EXPECT_EQ(plat::LoopbackAddress(1).IpText(), "127.0.0.1");

    // A vector of 3 has valid indices 0 to 2, so 3 and -1 are both out of range.
    std::vector<int> three(3);
    EXPECT_TRUE(InRange(2, three));
    EXPECT_FALSE(InRange(3, three));
    EXPECT_FALSE(InRange(-1, three));
}

// Each message is built, parsed back, and its fields compared with the originals.
TEST(NetFraming, ControlMessagesRoundTrip) {
    std::vector<uint8_t> m;
    netproto::ServerInfo info;
    info.name = "Lobby";
    info.serverData = {1, 2, 3};
    info.players = {{0, 4, "ann", {9, 9}}, {0, 7, "bob", {}}};
    netproto::BuildServerInfo(m, info);
    // The build writes the message type as the first byte. The parse takes only the bytes after
    // it, hence the +1 and -1.
    ASSERT_EQ(m[0], netproto::kServerInfo);
    netproto::ServerInfo back;
    ASSERT_TRUE(netproto::ParseServerInfo(m.data() + 1, m.size() - 1, back));
    EXPECT_EQ(back.name, "Lobby");
    EXPECT_EQ(back.serverData, info.serverData);
    ASSERT_EQ(back.players.size(), 2u);
    EXPECT_EQ(back.players[1].number, 7u);
    EXPECT_EQ(back.players[0].data, (Bytes{9, 9}));

    const uint8_t data[6] = {1, 0, 0, 0, 5, 6};
    // The build accepts a 100-byte name and cuts it to 64. It accepts 6 bytes of data but refuses
    // 3.
    ASSERT_TRUE(netproto::BuildClientInfo(m, std::string(100, 'n'), data, 6));
    netproto::ClientInfo ci;
    ASSERT_TRUE(netproto::ParseClientInfo(m.data() + 1, m.size() - 1, ci));
    EXPECT_EQ(ci.name.size(), 64u) << "names are cut to 64 bytes on send";
    EXPECT_EQ(ci.data, Bytes(data, data + 6));
    EXPECT_FALSE(netproto::BuildClientInfo(m, "x", data, 3));

    netproto::EnumAnswer a;
    a.echoedTicks = 1234;
    a.currentPlayers = 2;
    a.maxPlayers = 9;
    a.sessionName = "ABC";
    a.responseData = {7};
    netproto::BuildEnumAnswer(m, a);
    netproto::EnumAnswer ab;
    // The answer is parsed from its first byte, with no type byte skipped, unlike the server and
    // client info messages.
    ASSERT_TRUE(netproto::ParseEnumAnswer(m.data(), m.size(), ab));
    EXPECT_EQ(ab.echoedTicks, 1234u);
    EXPECT_EQ(ab.maxPlayers, 9u);
    EXPECT_EQ(ab.sessionName, "ABC");

    uint8_t q[netproto::kEnumQuerySize];
    // A query has a fixed size. The parser accepts that size or just its header, and refuses
    // anything shorter than the header or longer than the full size.
    netproto::BuildEnumQuery(q, 77);
    uint32_t ticks = 0;
    EXPECT_TRUE(netproto::ParseEnumQuery(q, sizeof q, ticks));
    EXPECT_EQ(ticks, 77u);
    //EXPECT_EQ(sizeof q, m.size() - a.sessionName.size() - a.responseData.size() + 64 + 1024)
   //     << "a query is as large as the largest answer";
    EXPECT_TRUE(netproto::ParseEnumQuery(q, netproto::kEnumQueryHeaderSize, ticks)) << "the padding is not read";
    EXPECT_FALSE(netproto::ParseEnumQuery(q, netproto::kEnumQueryHeaderSize - 1, ticks));
    std::vector<uint8_t> longer(q, q + sizeof q);
    longer.push_back(0);
    EXPECT_FALSE(netproto::ParseEnumQuery(longer.data(), longer.size(), ticks)) << "larger than any query";
    // With one bit of the sixth byte changed, the parser refuses the query.
    q[5] ^= 1;
    EXPECT_FALSE(netproto::ParseEnumQuery(q, sizeof q, ticks)) << "another application's query";
}

// Each case builds a message whose lengths and counts can disagree with the bytes that follow.
// Only the good message and the empty table are accepted.
TEST(NetFraming, ServerInfoParserRefusesEveryBrokenBlock) {
    auto u32 = [](std::vector<uint8_t>& v, uint32_t x) { PayloadWriter(v).u32(x); };
    // The message holds a u16 name length, the name, a u32 block length and the block. lengthDelta
    // makes the written length claim one byte more or less than the block holds.
    auto message = [&](const std::vector<uint8_t>& block, uint16_t nameLen = 0, int32_t lengthDelta = 0) {
        std::vector<uint8_t> m;
        PayloadWriter w(m);
        w.u16(nameLen);
        for (int i = 0; i < nameLen; ++i) w.u8('n');
        w.u32(uint32_t(int64_t(block.size()) + lengthDelta));
        w.bytes(block.data(), block.size());
        return m;
    };
    // Lengths are written as given, but the bytes after them are capped at 1024, 64 and 300. A
    // claim over a cap therefore costs the test no large buffer, and a huge claim points past the
    // end.
    auto block = [&](uint32_t s, uint32_t n, std::vector<std::pair<uint32_t, uint32_t>> players, size_t pad = 0) {
        std::vector<uint8_t> b;
        u32(b, 0);
        u32(b, s);
        b.resize(b.size() + std::min<size_t>(s, 1024));
        u32(b, n);
        for (auto [nameLen, dataLen] : players) {
            u32(b, 0);
            u32(b, 1);
            u32(b, nameLen);
            b.resize(b.size() + std::min<size_t>(nameLen, 64), 'a');
            u32(b, dataLen);
            b.resize(b.size() + std::min<size_t>(dataLen, 300), 1);
        }
        b.resize(b.size() + pad);
        return b;
    };
    struct Case { const char* what; std::vector<uint8_t> msg; bool ok; } cases[] = {
        {"good", message(block(3, 1, {{3, 12}})), true},
        {"empty table", message(block(0, 0, {})), true},
        {"empty message", {}, false},
        {"name longer than its cap", message(block(0, 0, {}), 65), false},
        {"block length larger than the message", message(block(0, 0, {}), 0, 1), false},
        {"block length smaller than the message", message(block(0, 0, {}), 0, -1), false},
        {"server data over 1024", message(block(1025, 0, {})), false},
        {"count without entries", message(block(0, 3, {})), false},
        {"huge count", message(block(0, 0xFFFFFFFFu, {})), false},
        {"player name over 64", message(block(0, 1, {{65, 0}})), false},
        {"player data over 252", message(block(0, 1, {{1, 253}})), false},
        {"player data length past the end", message(block(0, 1, {{1, 0x7FFFFFFF}})), false},
        {"trailing bytes", message(block(0, 0, {}, 1)), false},
    };
    // info.name is set beforehand, so a refused parse can be seen to leave its output as it was.
    for (const Case& c : cases) {
        netproto::ServerInfo info;
        info.name = "keep";
        bool ok = netproto::ParseServerInfo(c.msg.data(), c.msg.size(), info);
        EXPECT_EQ(ok, c.ok) << c.what;
        if (!ok) {
            EXPECT_EQ(info.name, "keep") << c.what << ": a refused message changes nothing";
        }
    }
}

// An object frame is the channel byte 1 and a four-byte little-endian object id, followed by the
// state. As the cases show, the two objects registered without an id get 0 and 1 in registration
// order.
TEST(NetFraming, ObjectStatesReachOnlyTheObjectWithTheirId) {
    struct Obj : NetObject {
        int32_t WriteState(uint8_t*, int32_t) override { return 0; }
        void ReadState(const uint8_t* data, int32_t size) override { got.emplace_back(data, data + size); }
        std::vector<Bytes> got;
    };
    ZKClient client;
    ObjectChannel chan;
    Obj first, second;
    chan.Register(&first);
    chan.Register(&second);
    EXPECT_EQ(first.flags, 0) << "a new object sends nothing until told to";
    client.AddChannel(&chan);
    // The counts add up over the cases, because each object keeps every state it has read.
    struct Case { Bytes frame; size_t firstReads, secondReads; } cases[] = {
        {{1, 1, 0, 0, 0, 7, 8}, 0, 1},        // id 1: the second object, state {7, 8}
        {{1, 0, 0, 0, 0}, 1, 1},              // id 0 with an empty state
        {{1, 2, 0, 0, 0, 9}, 1, 1},           // no object carries id 2: ignored
        {{1, 0xFF, 0xFF, 0xFF, 0xFF}, 1, 1},  // nor id 0xFFFFFFFF
        {{1, 1, 0, 0}, 1, 1},                 // shorter than an object id
        {{1}, 1, 1},
    };
    for (const Case& c : cases) {
        client.DispatchFrame(c.frame.data(), c.frame.size());
        EXPECT_EQ(first.got.size(), c.firstReads);
        EXPECT_EQ(second.got.size(), c.secondReads);
    }
    // The state is the frame's bytes after the id, 7 and 8, and id 0's empty state reached first
    // as an empty record.
    EXPECT_EQ(second.got[0], (Bytes{7, 8}));
    EXPECT_TRUE(first.got[0].empty());
    client.RemoveChannel(&chan);
}
