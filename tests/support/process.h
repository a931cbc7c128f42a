// Running a built program as a process, for the end-to-end tests.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zeb::test {

struct ProcessResult {
    int exitCode = -1;   // the return code, or -1 when the process was ended by a signal
    int signal = 0;      // the signal that ended it, or 0
    std::string output;  // everything it wrote to standard output
    std::string errors;  // everything it wrote to standard error
};

struct ProcessOptions {
    std::string workingDirectory;         // inside `rootDirectory` when that is given
    std::string input;                    // standard input, then its end
    int64_t fileSizeLimit = -1;           // RLIMIT_FSIZE in bytes, or -1 for none
    int cpuSecondsLimit = -1;             // RLIMIT_CPU, so that a looping program ends; -1 for none
    std::string rootDirectory = {};       // the process's root (chroot, which needs root), or empty
    std::vector<int> closedHandles = {};  // standard handles (0, 1, 2) closed instead of piped
};

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes away.
class TempDirectory {
  public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A fresh temporary directory that is the current one while the object lives. The directory that
// was current before is current again, and this one gone, when the object goes away.
class CurrentTempDirectory {
  public:
    CurrentTempDirectory();
    ~CurrentTempDirectory();
    CurrentTempDirectory(const CurrentTempDirectory&) = delete;
    CurrentTempDirectory& operator=(const CurrentTempDirectory&) = delete;
    const std::string& path() const { return directory_.path(); }

  private:
    std::string previous_;
    TempDirectory directory_;
};

std::vector<uint8_t> ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, int mode = 0644);
bool PathExists(const std::string& path);

// Runs `body` in a child process and returns its wait status.
template <typename Body>
int RunInChild(Body body) {
    // The child's exit would write out what the test runner left in the stdio buffers.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

// Keeps the TZ variable as it was when made and puts it back, with the C library's zone, at
// Restore and when it goes away.
class KeptZoneVariable {
  public:
    KeptZoneVariable() {
        const char* zone = getenv("TZ");
        had_ = zone != nullptr;
        if (had_) saved_ = zone;
    }
    ~KeptZoneVariable() { Restore(); }
    KeptZoneVariable(const KeptZoneVariable&) = delete;
    KeptZoneVariable& operator=(const KeptZoneVariable&) = delete;
    void Restore() const {
        if (had_) {
            setenv("TZ", saved_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    bool had_ = false;
    std::string saved_;
};

}  // namespace zeb::test
