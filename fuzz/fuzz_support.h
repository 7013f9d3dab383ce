// Shared by the fuzz targets: one scratch folder per process, reused for
// every input, and small file helpers that do not go through the engine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define MORVEX_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVEX_FUZZ_ASAN 1
#endif
#endif

// Sets the address sanitizer's quarantine of freed blocks to `mb` MiB in a
// target run under -rss_limit_mb, which the default quarantine of 256 MiB
// alone would pass; each target says why its size still catches any use
// of a block freed while one input ran. ASAN_OPTIONS given at run time take
// precedence. Nothing without the sanitizer.
#ifdef MORVEX_FUZZ_ASAN
#define MORVEX_FUZZ_QUARANTINE_MB(mb) \
    extern "C" const char* __asan_default_options() { return "quarantine_size_mb=" #mb; }
#else
#define MORVEX_FUZZ_QUARANTINE_MB(mb)
#endif

namespace morvex::fuzz {

// The row limit the targets hand the directory walk. A walk costs a row per
// record, so the program's limit of 32,767 would spend milliseconds on each
// input with a large count; a small limit keeps both sides of the limit
// check and every record layout while each input runs in microseconds.
constexpr std::int32_t kMaxRows = 512;

// Prints why and stops at once, so that libFuzzer keeps the input.
[[noreturn]] inline void broken(const std::string& why)
{
    std::fprintf(stderr, "INVARIANT BROKEN: %s\n", why.c_str());
    std::fflush(stderr);
    std::abort();
}

inline void check(bool ok, const std::string& why)
{
    if (!ok)
        broken(why);
}

// A folder made once per process under the system's temporary folder and
// removed at exit; `prefix` tells the targets' folders apart. The path is
// never destroyed, so the exit handler can still read it.
inline const std::string& scratchRoot(const char* prefix)
{
    static const std::string* root = [prefix] {
        std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (!::mkdtemp(tmpl.data()))
            broken("mkdtemp failed for " + tmpl);
        return new std::string(tmpl);
    }();
    static const bool cleanup = std::atexit([] {
                                    std::error_code ec;
                                    std::filesystem::remove_all(*root, ec);
                                }) == 0;
    (void)cleanup;
    return *root;
}

// Every name in `folder`, hidden ones included.
inline std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    return names;
}

// Empties `folder` without removing it.
inline void emptyFolder(const std::string& folder)
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        std::filesystem::remove_all(e.path(), ec);
    check(namesIn(folder).empty(), "could not empty " + folder);
}

inline void putFile(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.close();
    check(static_cast<bool>(f), "could not write " + path);
}

inline std::string getFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    check(static_cast<bool>(f), "could not read " + path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool isPartFile(const std::string& name)
{
    return name.rfind(".morvex-", 0) == 0 && name.size() >= 5 && name.compare(name.size() - 5, 5, ".part") == 0;
}

}  // namespace morvex::fuzz
