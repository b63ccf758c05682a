// File helpers shared by the build tools. Failures throw ToolFailure with a message naming the file.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

struct ToolFailure
{
    std::string message;
};

// The whole file.
inline std::string readToolFile(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        throw ToolFailure{std::string(path) + ": " + std::strerror(errno)};
    std::string bytes;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.append(buffer, n);
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed)
        throw ToolFailure{std::string(path) + ": read error"};
    return bytes;
}

// Written to a temporary file beside the output and renamed over it, so a failed run leaves no half file.
inline void writeToolFile(const std::string& path, const std::string& bytes)
{
    const std::string temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f)
        throw ToolFailure{temp + ": " + std::strerror(errno)};
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed || std::rename(temp.c_str(), path.c_str()) != 0)
    {
        const std::string reason = std::strerror(errno);
        std::remove(temp.c_str());
        throw ToolFailure{path + ": " + reason};
    }
}
