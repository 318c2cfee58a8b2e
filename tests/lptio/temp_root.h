#pragma once

#include <filesystem>
#include <string>

#include "lptio/system_paths.h"

namespace lptiotest {

// A throw-away folder standing in for /proc/sys/dev/parport and /dev, laid
// out as the kernel lays them out. Removed with everything in it at the end.
// The whole content of a file, empty when it cannot be read.
std::string ReadFile(const std::string& path);

class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    // Makes the kernel list port `name` ("parport0") with this base-addr
    // text, e.g. "888\t0\n", and an idle devices/active.
    void AddKernelPort(const std::string& name, const std::string& base_addr);
    // What parportN/devices/active says, e.g. "lp0\n".
    void SetActive(const std::string& name, const std::string& active);
    // Takes the parport folder away, as when the parport module is not loaded.
    void RemoveParportFolder();

    const lptio::SystemPaths& paths() const { return paths_; }
    std::string Dev(const std::string& name) const { return paths_.dev + "/" + name; }
    std::string File(const std::string& name) const { return (folder_ / name).string(); }

private:
    std::filesystem::path folder_;
    lptio::SystemPaths paths_;
};

}  // namespace lptiotest
