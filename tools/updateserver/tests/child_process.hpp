#pragma once

// A program run as a child process with its stdout and stderr read through
// one pipe, waited on with deadlines (never fixed sleeps).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace pc::updateserver::test_support {

class ChildProcess {
  public:
    /// Starts `argv[0]` with `argv`, the test's environment plus `extraEnv`
    /// ("NAME=value" entries, which win over inherited ones of that name).
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            bool replaced = false;
            for (const std::string& x : extraEnv)
                replaced |= entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
            if (!replaced)
                env.push_back(std::move(entry));
        }
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> args, envp;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        if (::posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_out = fds[0];
    }
    ~ChildProcess() {
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    const std::string& output() const { return m_output; }

    /// Reads until `done(output)` holds, the output ends or the deadline
    /// passes; true when `done` held.
    bool readUntil(const std::function<bool(const std::string&)>& done,
                   std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done(m_output)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || m_out < 0)
                return false;
            pollfd p{m_out, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return done(m_output);
            char buffer[4096];
            const ssize_t n = ::read(m_out, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(m_out);
                m_out = -1;
                return done(m_output);
            }
            m_output.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    bool readUntilContains(const std::string& text, std::chrono::milliseconds timeout) {
        return readUntil(
            [&text](const std::string& out) { return out.find(text) != std::string::npos; },
            timeout);
    }

    /// Sends `signal`, reads the rest of the output and waits for the exit;
    /// the exit code, or -1 when the child did not end in time (it is then
    /// killed) or died by a signal.
    int stop(int signal, std::chrono::milliseconds timeout) {
        if (m_pid <= 0)
            return -1;
        ::kill(m_pid, signal);
        // The pipe ends when the child has gone (it holds the only writer).
        const bool ended = readUntil([this](const std::string&) { return m_out < 0; }, timeout);
        if (!ended)
            ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_exited = true;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t m_pid = -1;
    int m_out = -1;
    bool m_exited = false;
    std::string m_output;
};

}  // namespace pc::updateserver::test_support
