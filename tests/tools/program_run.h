// Runs a command-line program of the project as its own process, the way a
// script would: standard output and error go to files, so neither is a terminal.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

extern char** environ;

namespace nllb::testing {

struct ProgramOutcome {
    int status = -1;  // the exit status; -1 when the program did not start or exit normally
    std::string out;
    std::string err;
};

// Runs program with arguments in the folder cwd (empty: this process's) with
// stdin_text on standard input.
inline ProgramOutcome run_program(const std::string& program, const std::vector<std::string>& arguments,
                                  const std::filesystem::path& cwd = {},
                                  const std::string& stdin_text = "") {
    const TempDir streams;
    streams.write("stdin.txt", stdin_text);
    const std::string in = (streams / "stdin.txt").string();
    const std::string out = (streams / "stdout.txt").string();
    const std::string err = (streams / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    ProgramOutcome outcome;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    outcome.out = read_file_bytes(out);
    outcome.err = read_file_bytes(err);
    return outcome;
}

}  // namespace nllb::testing
