#pragma once
// CPrepositionList: one PTZ channel's named presets. The host names
// positions; the device stores them by slot. The list decides which slot a
// new name gets, tells the device to store, go to or forget a slot, keeps
// the names in the preset storage file, and remembers the preset the
// camera stands on until it moves.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/idriver.h"
#include "base/smart_ptr.h"
#include "base/spin_lock.h"
#include "ptz/preposition_reader.h"
#include "ptz/ptz_item.h"

namespace norvane {

// Names longer than this are refused: the storage file must stay loadable
// with all slots in use.
inline constexpr size_t kMaxPrepositionNameLength = 1024;

// Non-empty, at most kMaxPrepositionNameLength bytes, and none of & ! < > ' ".
bool IsValidPrepositionName(const std::string& name);

class CPrepositionList {
public:
    explicit CPrepositionList(uint32_t channel);
    virtual ~CPrepositionList() = default;
    CPrepositionList(const CPrepositionList&) = delete;
    CPrepositionList& operator=(const CPrepositionList&) = delete;

    void SetDeviceCommands(IPrepositionComm* commands, uint32_t slotLimit);

    virtual bool SaveEntry(int32_t index, uint32_t slot, const std::string& name);
    virtual bool SaveAll();
    virtual void Load();
    virtual void SetStorage(const TSmartPtr<CXMLPrepositionReader>& storage);
    virtual uint32_t GetCount();
    virtual bool GetName(uint32_t index, std::string& name);
    // Results: 1 done, -3 invalid argument, -18 failed.
    virtual int32_t GotoPreposition(const std::string& name);
    virtual int32_t AddPreposition(const std::string& name);
    virtual int32_t RemovePreposition(const std::string& name);
    virtual bool GetCurrentName(std::string& name);
    void ResetCurrent();

    int32_t CurrentIndex();
    uint32_t SlotLimit() const { return slotLimit_; }
    // Slot of each index, in index order (for tests and the host's listing).
    std::vector<uint32_t> Slots();

private:
    int32_t RenameCurrentPreposition(const std::string& name);
    // Index of the first preset called `name`, or -1.
    int32_t FindIndex(const std::string& name);
    void Log(uint32_t level, const char* format, ...) FENNOCAP_PRINTF_FORMAT(3, 4);

    uint32_t channel_;
    IPrepositionComm* commands_ = nullptr;
    uint32_t slotLimit_ = 0;
    TSmartPtr<CXMLPrepositionReader> storage_;
    CSpinLock lock_;
    std::map<uint32_t, std::string> namesBySlot_;
    std::vector<uint32_t> slotsByIndex_;
    int32_t currentIndex_ = -1;
};

}  // namespace norvane
