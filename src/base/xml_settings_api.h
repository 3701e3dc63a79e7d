#pragma once

// CXMLSettingsAPI: a small read-write XML document bound to one file, kept
// by the preset storage. Paths are printf-style formats naming elements
// below the root ("/PtzChannel%.2u/Preposition%.3u/Name"); a formatted path
// longer than 1023 characters is refused rather than cut, since a cut path
// would address a different element. Every operation holds the object's
// lock, so channels sharing one file are serialised.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/spin_lock.h"

namespace norvane::platform {
class XmlDocument;
}

class CXMLSettingsAPI {
public:
    enum class Result {
        Ok,
        InvalidArgument,
        // No such file, or an empty one: the owner creates a new document.
        NotFound,
        // The file exists but is unreadable, too large, too deeply nested or
        // malformed.
        LoadFailed,
        // Already open on another file.
        Busy,
    };

    // `directory` empty: the host executable's directory.
    explicit CXMLSettingsAPI(std::string directory = {});
    virtual ~CXMLSettingsAPI();
    CXMLSettingsAPI(const CXMLSettingsAPI&) = delete;
    CXMLSettingsAPI& operator=(const CXMLSettingsAPI&) = delete;

    // Opening an already open document again (same file) raises the open
    // count; each Open that succeeded is matched by a Close.
    Result Open(const char* fileName);
    // A new document holding the declaration and the root element, saved to
    // the path of the last Open; the owner opens again afterwards.
    bool CreateNew(const char* rootName);
    // Lowers the open count; the document is released at 0.
    std::int32_t Close();
    bool Save();

    // Text of the element (empty and false when it is missing).
    bool GetValue(std::wstring& value, const char* pathFormat, ...) __attribute__((format(printf, 3, 4)));
    bool GetValue(std::string& value, const char* pathFormat, ...) __attribute__((format(printf, 3, 4)));
    // Creates missing elements along the path.
    bool SetValue(const std::wstring& value, const char* pathFormat, ...) __attribute__((format(printf, 3, 4)));
    bool SetValue(const std::string& value, const char* pathFormat, ...) __attribute__((format(printf, 3, 4)));
    bool NodeExists(const char* pathFormat, ...) __attribute__((format(printf, 2, 3)));
    bool RemoveNode(const char* pathFormat, ...) __attribute__((format(printf, 2, 3)));
    std::size_t GetChildCount(const char* pathFormat, ...) __attribute__((format(printf, 2, 3)));

    bool IsOpen() const;
    std::string GetFilePath() const;

private:
    mutable norvane::CSpinLock lock_;
    std::unique_ptr<norvane::platform::XmlDocument> document_;
    std::int32_t openCount_ = 0;
    std::string filePath_;
    std::string directory_;
};
