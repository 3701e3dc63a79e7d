#pragma once
// CXMLPrepositionReader: the preset storage file of one device, shared by
// the device's PTZ channels. Each channel keeps its presets under its own
// element:
//
//   <IPCamera>
//     <PtzChannel01>
//       <Preposition000><Name>Door</Name><Slot>0</Slot></Preposition000>
//
// Every change reads the file again first and saves the whole document
// (written beside the file and renamed), so driver objects sharing one file
// keep each other's channels.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/spin_lock.h"
#include "base/xml_settings_api.h"

class CXMLPrepositionReader {
public:
    enum class InitResult {
        Loaded,
        // No file yet (or an empty one): a new one was written.
        Created,
        // The file could not be read; it was kept under SetAsideName() and a
        // new one was written.
        Replaced,
        Failed,
    };

    struct Entry {
        uint32_t slot;
        std::string name;
    };

    // `directory` empty: the host executable's directory. A file name with
    // an absolute path ignores it.
    explicit CXMLPrepositionReader(std::string rootName, std::string directory = {});
    virtual ~CXMLPrepositionReader();
    CXMLPrepositionReader(const CXMLPrepositionReader&) = delete;
    CXMLPrepositionReader& operator=(const CXMLPrepositionReader&) = delete;

    InitResult Initialize(const std::string& fileName);
    // Writes one index of `channel` (0-based); saves when auto-save is on.
    virtual bool SaveEntry(uint32_t channel, uint32_t index, uint32_t slot, const std::string& name);
    // Replaces the channel's element with `entries` in index order; one save.
    virtual bool SaveAll(uint32_t channel, const std::vector<Entry>& entries);
    // The channel's presets in index order: indexes 0..slotLimit-1 that hold
    // a name and a decimal slot below the limit, each slot once.
    virtual std::vector<Entry> Load(uint32_t channel, uint32_t slotLimit);

    bool AutoSave() const { return autoSave_; }
    std::string FilePath() const;
    const std::string& SetAsideName() const { return setAsideName_; }

private:
    // Takes in what another writer saved since; keeps the document in memory
    // when the file cannot be read now.
    void Refresh();
    bool WriteEntry(uint32_t channel, uint32_t index, uint32_t slot, const std::string& name);
    bool SaveIfAutomatic();

    std::string rootName_;
    std::string directory_;
    std::string fileName_;
    mutable norvane::CSpinLock lock_;
    std::unique_ptr<CXMLSettingsAPI> document_;
    bool autoSave_ = false;
    std::string setAsideName_;
};
