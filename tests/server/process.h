// A child process for tests: started with its output in a file, killed (SIGTERM, or the signal
// asked for) and reaped when the object goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace hv::test {

class Process {
  public:
    Process() = default;
    // `env` entries (NAME=value) are added to this process's environment.
    Process(const std::vector<std::string>& args, const std::string& outputFile,
            const std::vector<std::string>& env = {}) {
        std::vector<char*> argv;
        std::vector<std::string> a = args;
        for (auto& s : a)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        std::vector<std::string> e = env;
        for (char** p = environ; *p; ++p)
            e.emplace_back(*p);
        std::vector<char*> envp;
        for (auto& s : e)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        if (posix_spawn(&pid_, a[0].c_str(), &files, nullptr, argv.data(), envp.data()) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&files);
    }
    ~Process() { kill(SIGTERM); }
    Process(Process&& o) noexcept : pid_(o.pid_) { o.pid_ = 0; }
    Process& operator=(Process&& o) noexcept {
        if (this != &o) {
            kill(SIGTERM);
            pid_ = o.pid_;
            o.pid_ = 0;
        }
        return *this;
    }

    bool started() const { return pid_ > 0; }
    // Waits for the process to end by itself; returns its wait status.
    int wait() {
        if (pid_ <= 0) return 0;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return status;
    }
    // Sends `sig` and waits for the process to end; returns its wait status.
    int kill(int sig) {
        if (pid_ <= 0) return 0;
        ::kill(pid_, sig);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return status;
    }

  private:
    pid_t pid_ = 0;
};

}  // namespace hv::test
