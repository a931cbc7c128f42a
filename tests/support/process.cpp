/*
 * Runs a program as a child process with its three standard handles on pipes, and gives tests
 * scratch directories and whole-file helpers. RunProcess forks, sets up directories and limits in
 * the child before exec, then feeds input and collects both outputs in one poll loop, so that a
 * child filling one pipe does not stall while the other is read. The directory classes tie
 * creation and removal to object lifetime: setup failures throw, while their destructors ignore
 * errors.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zeb::test {

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // The originals must go once duplicated: a write end of the input pipe left open here
        // would keep the program from ever seeing the end of its own input.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            close(fd);
        for (int fd : options.closedHandles) close(fd);
        // chroot leaves the current directory where it was, hence the chdir. From here the working
        // directory and the program path are both looked up inside the new root. Exit codes 125,
        // 126 and 127 tell a failed root, working directory and exec apart.
        if (!options.rootDirectory.empty() &&
            (chroot(options.rootDirectory.c_str()) != 0 || chdir("/") != 0))
            _exit(125);
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0)
            _exit(126);
        if (options.fileSizeLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                               static_cast<rlim_t>(options.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.cpuSecondsLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(options.cpuSecondsLimit),
                               static_cast<rlim_t>(options.cpuSecondsLimit)};
            setrlimit(RLIMIT_CPU, &limit);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // While the parent held a write end of the output pipes, reading them would never reach end of
    // file.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // A child may exit without reading its input; the write then fails with EPIPE instead of
    // killing the test runner. The setting is process-wide and outlasts this call.
    signal(SIGPIPE, SIG_IGN);

    ProcessResult result;
    std::size_t written = 0;
    int inFd = inPipe[1];
    if (options.input.empty()) {
        close(inFd);
        inFd = -1;
    }
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        pollfd fds[3];
        int count = 0;
        if (outOpen) fds[count++] = {outPipe[0], POLLIN, 0};
        if (errOpen) fds[count++] = {errPipe[0], POLLIN, 0};
        if (inFd >= 0) fds[count++] = {inFd, POLLOUT, 0};
        // The 20,000 ms count afresh at each poll, so they bound a silence, not the whole run.
        if (poll(fds, static_cast<nfds_t>(count), 20000) <= 0)
            break;  // a hung child fails the test
        for (int i = 0; i < count; ++i) {
            // A hang-up counts as an event too; the read below then returns 0 and marks that
            // output closed.
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == inFd) {
                const ssize_t n =
                    write(inFd, options.input.data() + written, options.input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                if (n <= 0 || written == options.input.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            std::string& sink = fds[i].fd == outPipe[0] ? result.output : result.errors;
            if (n > 0) {
                sink.append(buffer, static_cast<std::size_t>(n));
            } else {
                (fds[i].fd == outPipe[0] ? outOpen : errOpen) = false;
            }
        }
    }
    if (inFd >= 0) close(inFd);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    // Without the kill, waitpid could block forever. The caller sees signal 9 and exitCode still
    // -1.
    if (outOpen || errOpen) kill(child, SIGKILL);
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

TempDirectory::TempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zeb-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs a modifiable buffer.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDirectory::~TempDirectory() {
    std::error_code ignored;
    // Read-only files and directories made by a test must not stop the clean-up.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

CurrentTempDirectory::CurrentTempDirectory() : previous_(std::filesystem::current_path().string()) {
    std::filesystem::current_path(directory_.path());
}

// This body runs before directory_ is destroyed, so the process has left the directory by the time
// it is removed.
CurrentTempDirectory::~CurrentTempDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, int mode) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write " + path);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    // The stream is closed by now, so even a read-only mode such as 0444 cannot hinder the write;
    // chmod also sidesteps the umask.
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

bool PathExists(const std::string& path) {
    struct stat info;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &info) == 0;
}

}  // namespace zeb::test
