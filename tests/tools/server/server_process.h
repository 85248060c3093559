// nllb-server (or another program) started as a process for a test, with
// its standard error read back.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace nllb::testing {

using namespace std::chrono_literals;

// A program (nllb-server unless told) with its standard error on a pipe.
class Program {
public:
    explicit Program(const std::vector<std::string>& arguments,
                     const std::string& executable = NLLB_SERVER_PROGRAM) {
        int pipe_fds[2];
        EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
        err_ = pipe_fds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> all = {executable};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& argument : all) argv.push_back(argument.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv.data(), environ),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
    }
    ~Program() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(err_);
    }

    // The port of the "Listening on" line, or nothing if the program ends first.
    std::optional<int> wait_until_listening() {
        const std::regex listening("Listening on http://127\\.0\\.0\\.1:([0-9]+)\n");
        for (;;) {
            std::smatch match;
            if (std::regex_search(err_text_, match, listening)) return std::stoi(match[1]);
            if (!read_some(30s)) return std::nullopt;
        }
    }
    void signal(int number) const { ::kill(pid_, number); }
    pid_t pid() const { return pid_; }
    int wait_for_exit() {
        while (read_some(30s)) {
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }
    const std::string& err_text() const { return err_text_; }
    // Reads what the program has written so far, so that a long run never
    // fills the pipe and blocks it.
    void read_available() {
        while (read_some(0ms)) {
        }
    }

private:
    bool read_some(std::chrono::milliseconds wait) {
        pollfd p{err_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
        char buffer[1024];
        const ssize_t n = ::read(err_, buffer, sizeof buffer);
        if (n <= 0) return false;
        err_text_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int err_ = -1;
    int status_ = -1;
    std::string err_text_;
};

}  // namespace nllb::testing
