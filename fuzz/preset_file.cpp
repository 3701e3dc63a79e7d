// The preset storage file as the driver reads it when a PTZ channel starts:
// any file content must end in loaded presets or a file set aside and a new
// one started, never a crash or a deep tree. What loads must be sound (each
// slot once, below the limit, names non-empty) and must survive being saved
// and read back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ptz/preposition_reader.h"

namespace {

const std::filesystem::path& Directory() {
    static const std::filesystem::path directory = [] {
        std::filesystem::path base =
            std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::filesystem::path own = base / ("fennocap-fuzz-preset-" + std::to_string(std::rand()));
        std::filesystem::create_directories(own);
        return own;
    }();
    return directory;
}

constexpr uint32_t kLimit = 128;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path file = Directory() / "camera.preset";
    std::error_code ignored;
    std::filesystem::remove_all(Directory(), ignored);
    std::filesystem::create_directories(Directory());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    CXMLPrepositionReader reader("IPCamera");
    if (reader.Initialize(file.string()) == CXMLPrepositionReader::InitResult::Failed) {
        return 0;
    }
    for (uint32_t channel = 0; channel < 2; ++channel) {
        const std::vector<CXMLPrepositionReader::Entry> loaded = reader.Load(channel, kLimit);
        std::vector<bool> used(kLimit, false);
        for (const auto& entry : loaded) {
            if (entry.slot >= kLimit || used[entry.slot] || entry.name.empty()) {
                std::abort();
            }
            used[entry.slot] = true;
        }
        if (!reader.SaveAll(channel, loaded)) {
            std::abort();
        }
        CXMLPrepositionReader again("IPCamera");
        if (again.Initialize(file.string()) != CXMLPrepositionReader::InitResult::Loaded) {
            std::abort();
        }
        const std::vector<CXMLPrepositionReader::Entry> reloaded = again.Load(channel, kLimit);
        if (reloaded.size() != loaded.size()) {
            std::abort();
        }
        for (std::size_t i = 0; i < loaded.size(); ++i) {
            if (reloaded[i].slot != loaded[i].slot || reloaded[i].name != loaded[i].name) {
                std::abort();
            }
        }
    }
    return 0;
}
