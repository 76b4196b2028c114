#pragma once
// A writer killed at random moments: a child process saves over and over, telling the parent
// after each finished save; the parent lets it finish 0 to 2 saves, waits a random while into the
// next one and kills it. Each round, `check` looks at what the kill left on disk.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <poll.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

// Waits (bounded) for one byte from the child; false when it ended or went silent.
inline bool ReadProgress(int fd) {
    pollfd p{fd, POLLIN, 0};
    char c;
    return poll(&p, 1, 10000) == 1 && read(fd, &c, 1) == 1;
}

// `save(i, round)` runs in the child and does one save (false: the save failed, the child exits
// with an error); `wait(random)` runs in the parent between the last reported save and the kill;
// `check(round)` runs in the parent after each kill (use gtest assertions there). Stops at the
// first failing round.
template <class Save, class Wait, class Check>
void KillWriterAtRandomMoments(int rounds, uint32_t seed, Save save, Wait wait, Check check) {
    std::mt19937 random(seed);
    for (int round = 0; round < rounds; ++round) {
        int progress[2];
        ASSERT_EQ(pipe(progress), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(progress[0]);
            for (int i = 0; i < 100000; ++i) {
                if (!save(i, round)) _exit(3);
                const char done = 1;
                if (write(progress[1], &done, 1) != 1) _exit(4);
            }
            _exit(0);
        }
        close(progress[1]);
        bool alive = true;
        for (int i = int(random() % 3); i > 0 && alive; --i) alive = ReadProgress(progress[0]);
        wait(random);
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        close(progress[0]);
        ASSERT_TRUE(alive) << "the writer stopped early, status " << status;
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed, status " << status;
        check(round);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

} // namespace testing_support
