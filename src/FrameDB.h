// The Frame DB: the object database of the localizing maps and trackers. An
// indexed list of reference frames grouped by the description of the object
// each shows (a name in the barcode-content syntax), with at most a
// configurable number of reloadable frames kept loaded (least recently used
// ones are unloaded and reloaded through the provider on demand).
//
// A frame's index in the list is its entry id (Frame::matchedObject); its
// group is its object id (Frame::referenceObject).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ObjectDatabase.h"
#include "qor/Mutex.h"

class FrameDB : public ObjectDatabase {
public:
    FrameDB();
    ~FrameDB() override;

    bool firstQuery() override { return false; }
    bool secondQuery() override { return false; }
    // Destroys every entry and empties the group and loaded maps.
    void clear() override;
    void setFlagA(uint8_t flag) override { flagA_ = flag; }
    // Stores the frame at the next index (its entry id becomes that index, and
    // keypoints labelled with another preset id follow it; an entry id of -2
    // stores it removed), gives it the single object entry (index, index) and
    // its group. -1 for a null frame.
    int32_t addFrame(Frame* frame) override;
    // Unloads the loaded frames, moves the live entries to the front
    // (renumbering them) and regroups them in entry order.
    void compact() override;
    bool removeEntry(uint32_t index) override;
    bool restoreEntry(uint32_t index) override;
    bool isFrameValid(uint32_t index) override;
    bool removeGroup(uint32_t group) override;
    // Sets the field of the group's description and of every live member's
    // name; false for a null key or value or an unknown group.
    bool setObjectInfoField(uint32_t group, const char* key, const char* value) override;
    int32_t findBestMatch(const Frame*, uint32_t) override { return 0; }
    void scoreEntries(const Frame*, std::vector<ScoredEntry>&, uint32_t) override {}
    void setFlagB(uint8_t flag) override { flagB_ = flag; }
    // The frame of a live entry, loaded through the provider when needed.
    // Safe from several threads at once.
    FramePtr frame(uint32_t index) override;
    SharedHandle* entry(uint32_t index) override;
    uint32_t groupCount() override { return uint32_t(groups_.size()); }
    const char* groupName(uint32_t group) override;
    uint32_t entryCount() override { return uint32_t(entries_.size()); }
    uint32_t groupSize(uint32_t group) override;
    int32_t groupOf(uint32_t index) override;
    int32_t groupOfObjectInfo(const char* text) override;
    void groupMembers(uint32_t group, std::vector<uint32_t>& out) override;
    const char* name() const override { return "Frame DB"; }
    bool anyChanged() override;
    void clearChanged() override;
    void raiseLoadedCapacity(uint32_t n) override;
    uint32_t loadedCapacity() override { return capacity_; }

    // Drops the frame's keypoints, index, arena and image (the entry stays)
    // and tells the listeners; false out of range or without a frame.
    bool unloadFrame(uint32_t index);
    // Fetches every frame once without unloading any.
    void loadAll();
    void setProvider(FrameProvider* provider) { provider_ = provider; }
    FrameProvider* provider() const { return provider_; }
    // Entry indices of the loaded reloadable frames, in index order.
    std::vector<uint32_t> loadedEntries();

    // The group key of a frame: its whole name when the name has no "name"
    // field, else the URI built from "scheme" = "objectInfo", "name", "type"
    // and "object". An unnamed frame is first named "Capture " with the local
    // date and time and the epoch milliseconds.
    static std::string groupKey(Frame& frame);

private:
    // The object id of the key, inserting it as a new group when absent.
    int32_t groupFor(const std::string& key);

    std::vector<SharedHandle> entries_;
    FrameProvider* provider_ = nullptr;
    uint8_t flagA_ = 1;
    uint8_t flagB_ = 1;
    uint8_t loadingAll_ = 0;
    Mutex mutex_;
    // Entry index -> use stamp of every loaded reloadable frame.
    std::map<uint32_t, uint32_t> loaded_;
    uint32_t capacity_ = 10;
    uint32_t useCounter_ = 0;
    std::map<std::string, uint32_t> groups_;
};
