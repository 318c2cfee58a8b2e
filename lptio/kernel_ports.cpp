/*
 * Reads the kernel's per-port folders to tell which parallel ports exist, at what base address,
 * and who holds a port. ListKernelPorts walks the folder, keeps the entries that PortNumber
 * accepts, gets each address from ReadBase and sorts the result by number. ListsAnyPort and
 * EmptyListingReason interpret that list, while ActiveDevice reads its file anew on each call,
 * since a claim can come and go after the listing.
 */
#include "lptio/kernel_ports.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace lptio {

namespace {

// The port number of "parportN"; nullopt for "default" and anything else.
std::optional<long> PortNumber(const std::string& name) {
    constexpr std::string_view kPrefix = "parport";
    if (name.size() <= kPrefix.size() || !name.starts_with(kPrefix)) {
        return std::nullopt;
    }
    const std::string digits = name.substr(kPrefix.size());
    // Together the digit check and the limit of six digits keep std::stol from throwing. A name
    // such as parport-1 fails because the minus sign is not a digit.
    if (!std::all_of(digits.begin(), digits.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; }) ||
        digits.size() > 6) {
        return std::nullopt;
    }
    return std::stol(digits);
}

std::optional<std::uint32_t> ReadBase(const std::filesystem::path& file) {
    std::ifstream in(file);
    long long base = -1;
    // The signed type lets a negative number show up as negative and be refused; an unsigned one
    // would wrap it to a large value.
    if (!(in >> base) || base < 0 || base > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(base);
}

}  // namespace

bool ListsAnyPort(const KernelPortList& list) {
    return !list.ports.empty() || !list.unreadable.empty();
}

std::string EmptyListingReason(const KernelPortList& list) {
    return list.listing_error != 0 ? std::strerror(list.listing_error) : "no parportN entries";
}

KernelPortList ListKernelPorts(const std::string& proc_dir) {
    KernelPortList list;
    std::error_code error;
    std::filesystem::directory_iterator entries(proc_dir, error);
    if (error) {
        list.listing_error = error.value();
        return list;
    }
    std::vector<std::pair<long, KernelPort>> found;
    // The error_code forms throughout: the range-for increment would throw.
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error) {
            break;
        }
        const std::filesystem::directory_entry& entry = *entries;
        const std::string name = entry.path().filename().string();
        const auto number = PortNumber(name);
        if (!number) {
            continue;
        }
        if (const auto base = ReadBase(entry.path() / "base-addr")) {
            found.push_back({*number, KernelPort{name, *base}});
        } else {
            list.unreadable.push_back(name);
        }
    }
    // A failed increment turns the iterator into the end iterator, so the loop can stop just as it
    // does after the last entry. Only `error` tells the two apart.
    if (error) {
        // Half a listing could hide the port that is meant; use none of it.
        return KernelPortList{error.value(), {}, {}};
    }
    // Sorting by number puts parport2 before parport10; sorting by name would reverse them.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [number, port] : found) {
        list.ports.push_back(std::move(port));
    }
    return list;
}

std::optional<std::string> ActiveDevice(const std::string& proc_dir, const std::string& name) {
    std::ifstream in(std::filesystem::path(proc_dir) / name / "devices" / "active");
    std::string holder;
    if (!(in >> holder) || holder == "none") {
        return std::nullopt;
    }
    return holder;
}

}  // namespace lptio
