/*
 * Stores reference frames in one indexed list and groups them by a text key built from each
 * frame's name. Adding a frame fixes its index and its group id; removing it only flags the entry,
 * and compact later closes the gaps and renumbers both. With a provider set, fetching a frame
 * loads its contents when needed and unloads the least recently fetched ones. The mutex guards the
 * map of loaded frames and its use stamps.
 */
#include "FrameDB.h"

#include <cinttypes>
#include <cstdio>

#include "qor/ContentFields.h"
#include "qor/Time.h"
#include "qor/memory.h"

namespace {

// The fields with the first pair of the key set to value (appended when absent).
ContentFields withField(const ContentFields& fields, const std::string& key, const std::string& value) {
    ContentFields out;
    bool set = false;
    for (const ContentFields::Field& f : fields) {
        // Only the first match is replaced and the order of the fields is kept: the result is
        // turned back into a URI that serves as a name or group key, where another order would be
        // another key.
        if (!set && f.key == key) {
            out.append(f.key, value);
            set = true;
        } else {
            out.append(f.key, f.value);
        }
    }
    if (!set) out.append(key, value);
    return out;
}

// The URI key of an object description with a "name" field.
std::string objectInfoKey(const ContentFields& fields) {
    // A fixed choice of fields in a fixed order makes the key independent of how the name was
    // written: descriptions that differ only in field order or in further fields fall into one
    // group.
    ContentFields key;
    key.append("scheme", "objectInfo");
    key.append("name", findContentField(fields, "name"));
    key.append("type", findContentField(fields, "type"));
    key.append("object", findContentField(fields, "object"));
    return buildContent(key, kContentUri);
}

}  // namespace

FrameDB::FrameDB() { Mutex::create(mutex_); }

FrameDB::~FrameDB() {
    groups_.clear();
    loaded_.clear();
    Mutex::destroy(mutex_);
    mutex_.impl = nullptr;
    entries_.clear();
}

std::string FrameDB::groupKey(Frame& frame) {
    const std::string name = frame.name();
    if (name.empty()) {
        char date[80];
        dateTimeString(date);
        char millis[32];
        std::snprintf(millis, sizeof(millis), "%" PRIu64, uint64_t(mtime()));
        const std::string named = std::string("Capture ") + date + " " + millis;
        // The generated name is stored on the frame, so when compact asks for the key again it
        // finds this text instead of making a new one from a later time.
        frame.setName(named.c_str());
        return named;
    }
    ContentFields fields;
    parseContent(fields, name.c_str());
    if (findContentField(fields, "name").empty()) return name;
    return objectInfoKey(fields);
}

int32_t FrameDB::groupFor(const std::string& key) {
    auto it = groups_.find(key);
    if (it != groups_.end()) return int32_t(it->second);
    // The map's size is the next id, so ids run from 0 without gaps: the third distinct key gets
    // 2. Taking out a single key for good would let a later insert hand out an id still in use,
    // which is why removeGroup leaves the key in place.
    const uint32_t id = uint32_t(groups_.size());
    groups_.emplace(key, id);
    return int32_t(id);
}

void FrameDB::clear() {
    ObjectDatabase::clear();
    MutexLock lock(mutex_);
    entries_.clear();
    groups_.clear();
    loaded_.clear();
}

int32_t FrameDB::addFrame(Frame* frame) {
    if (!frame) return -1;
    if (!frame->keypoints.empty()) frame->storedKeypointCount = uint32_t(frame->keypoints.size());
    // Has to be read before matchedObject is overwritten with the new index below.
    const bool removed = frame->matchedObject == -2;
    // The entry id is always the storage index, so that frame(id) finds this
    // frame whatever id it came with.
    const int32_t id = int32_t(entries_.size());
    // With three entries stored, a frame arriving as 7 becomes 3, and its keypoints labelled 7
    // become 3 while other labels stay.
    const int32_t preset = frame->matchedObject;
    // Keypoints labelled with a preset id follow the frame to its new one.
    if (preset >= 0 && preset != id)
        for (Keypoint& k : frame->keypoints)
            if (k.object == preset) k.object = id;
    frame->matchedObject = id;
    frame->setFrameObject(id, id);
    SharedHandle handle(frame);
    if (removed) handle.removed = 1;
    // A frame stored without keypoints does not count as a change for anyChanged.
    if (frame->keypoints.empty()) handle.changed = 0;
    entries_.push_back(handle);
    frame->referenceObject = groupFor(groupKey(*frame));
    return id;
}

bool FrameDB::unloadFrame(uint32_t index) {
    if (index >= entries_.size()) return false;
    Frame* f = entries_[index].frame.get();
    if (!f) return false;
    // The index goes first because it describes ranges of the keypoints dropped below. The Frame
    // object itself stays, so its name, ids and pointers to it remain usable. The loaded map is
    // left alone: compact calls this while iterating over it, and both callers remove the nodes
    // themselves.
    f->buildKeypointIndex(0);
    arenaRelease(f);
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<Keypoint>().swap(f->keypoints);
    f->setImage(ImagePtr());
    for (DatabaseListener* l : listeners) l->onFrameUnloaded(index);
    return true;
}

FramePtr FrameDB::frame(uint32_t index) {
    if (index >= entries_.size()) return FramePtr();
    const SharedHandle& handle = entries_[index];
    if (handle.removed || !handle.frame) return FramePtr();
    Frame* f = handle.frame.get();
    if (!provider_) return FramePtr::share(f);

    MutexLock lock(mutex_);
    // Contents are fetched only when the entry is not recorded as loaded and has no keypoints, so
    // a frame added with its keypoints is used as it is.
    if (loaded_.find(index) == loaded_.end() && f->keypoints.empty()) provider_->loadFrame(f);
    if (!loadingAll_) {
        // Trimming runs before this frame is stamped, so a newly fetched one comes on top: with
        // capacity 10, ten loaded entries may become eleven, and the next call trims again. The
        // requested index is skipped, and the loop ends when it is the only one left.
        while (loaded_.size() > capacity_) {
            auto oldest = loaded_.end();
            for (auto it = loaded_.begin(); it != loaded_.end(); ++it) {
                if (it->first == index) continue;
                if (oldest == loaded_.end() || it->second < oldest->second) oldest = it;
            }
            if (oldest == loaded_.end()) break;
            const uint32_t victim = oldest->first;
            Frame* v = entries_[victim].frame.get();
            // A frame the provider does not call valid keeps its contents, but its node is erased
            // all the same, so the loop shrinks the map on each pass.
            if (v && provider_->isFrameValid(v)) unloadFrame(victim);
            loaded_.erase(oldest);
        }
    }
    // The growing counter makes the smallest stamp the least recently used. If loading failed, no
    // stamp is written and a later call tries again; the caller still gets the frame, perhaps
    // without keypoints.
    if (provider_->isFrameValid(f)) loaded_[index] = ++useCounter_;
    return FramePtr::share(f);
}

SharedHandle* FrameDB::entry(uint32_t index) { return index < entries_.size() ? &entries_[index] : nullptr; }

void FrameDB::loadAll() {
    MutexLock lock(mutex_);
    // Suspends the trimming in frame, so the map may grow past the capacity until the next
    // ordinary fetch. With a provider, frame locks the mutex again on this thread, so the mutex
    // has to be recursive.
    loadingAll_ = 1;
    for (uint32_t i = 0; i < entries_.size(); ++i) frame(i);
    loadingAll_ = 0;
}

std::vector<uint32_t> FrameDB::loadedEntries() {
    MutexLock lock(mutex_);
    std::vector<uint32_t> out;
    for (const auto& node : loaded_) out.push_back(node.first);
    return out;
}

bool FrameDB::removeEntry(uint32_t index) {
    if (index >= entries_.size() || entries_[index].removed) return false;
    if (provider_) provider_->entryRemoved(index);
    SharedHandle& handle = entries_[index];
    // The entry keeps its index and its frame, so other indices stay valid; compact is what drops
    // it.
    handle.removed = 1;
    {
        MutexLock lock(mutex_);
        loaded_.erase(index);
    }
    for (DatabaseListener* l : listeners) l->onObjectRemoved(index);
    // Toggled rather than set, so that removing and then restoring an entry brings the flag back
    // to its earlier value: 0, 1, 0.
    handle.changed ^= 1;
    return true;
}

bool FrameDB::restoreEntry(uint32_t index) {
    if (!provider_ || index >= entries_.size() || !entries_[index].removed) return false;
    const bool allowed = provider_->allowRestore(index);
    if (allowed) {
        entries_[index].removed = 0;
        entries_[index].changed ^= 1;
    }
    return allowed;
}

bool FrameDB::isFrameValid(uint32_t index) {
    if (!provider_ || index >= entries_.size() || !entries_[index].frame) return false;
    return provider_->isFrameValid(entries_[index].frame.get());
}

bool FrameDB::removeGroup(uint32_t group) {
    std::vector<uint32_t> members;
    groupMembers(group, members);
    bool changed = false;
    // removeEntry stands first in the expression; the other way round, the first success would
    // short-circuit the removal of the remaining members.
    for (uint32_t i : members) changed = removeEntry(i) || changed;
    for (DatabaseListener* l : listeners) l->onGroupRemoved(group);
    return changed;
}

bool FrameDB::setObjectInfoField(uint32_t group, const char* key, const char* value) {
    if (!key || !value) return false;
    const char* text = groupName(group);
    if (!text) return false;
    // A copy is needed because groupName points into the map's key, which is erased further down.
    const std::string oldKey = text;
    if (groups_.find(oldKey) == groups_.end()) return false;

    ContentFields fields;
    parseContent(fields, oldKey.c_str());
    const ContentFields edited = withField(fields, key, value);

    std::vector<uint32_t> members;
    groupMembers(group, members);
    for (uint32_t i : members) {
        FramePtr f = frame(i);
        if (!f) continue;
        ContentFields own;
        parseContent(own, f->name());
        const std::string renamed = buildContent(withField(own, key, value), kContentUri);
        f->setName(renamed.c_str());
    }

    const std::string newKey = buildContent(edited, kContentUri);
    groups_.erase(oldKey);
    // The group moves to the new key under its old id, so the members' referenceObject stays
    // right.
    groups_[newKey] = group;
    return true;
}

const char* FrameDB::groupName(uint32_t group) {
    if (group >= groups_.size()) return nullptr;
    // The map is ordered by text, so finding an id takes a walk over all groups. The returned
    // pointer lasts only as long as that key stays in the map.
    for (const auto& g : groups_)
        if (g.second == group) return g.first.c_str();
    return nullptr;
}

void FrameDB::groupMembers(uint32_t group, std::vector<uint32_t>& out) {
    out.clear();
    // Each stored frame adds at most one group, so an id at or above the entry count cannot belong
    // to a group.
    if (group >= entries_.size()) return;
    for (uint32_t i = 0; i < entries_.size(); ++i) {
        const SharedHandle& h = entries_[i];
        if (!h.removed && h.frame && h.frame->referenceObject == int32_t(group)) out.push_back(i);
    }
}

uint32_t FrameDB::groupSize(uint32_t group) {
    std::vector<uint32_t> members;
    groupMembers(group, members);
    return uint32_t(members.size());
}

int32_t FrameDB::groupOf(uint32_t index) {
    if (index >= entries_.size() || !entries_[index].frame) return -1;
    return entries_[index].frame->referenceObject;
}

int32_t FrameDB::groupOfObjectInfo(const char* text) {
    if (!text || !*text) return -1;
    ContentFields fields;
    parseContent(fields, text);
    if (findContentField(fields, "name").empty()) return -1;
    // Looks the group up without creating it. The text is reduced to the same key as in groupKey,
    // so it need not match a frame's name letter for letter.
    auto it = groups_.find(objectInfoKey(fields));
    return it == groups_.end() ? -1 : int32_t(it->second);
}

bool FrameDB::anyChanged() {
    for (const SharedHandle& h : entries_)
        if (h.changed) return true;
    return false;
}

void FrameDB::clearChanged() {
    for (SharedHandle& h : entries_) h.changed = 0;
}

void FrameDB::raiseLoadedCapacity(uint32_t n) {
    MutexLock lock(mutex_);
    if (n > capacity_) capacity_ = n;
}

void FrameDB::compact() {
    {
        MutexLock lock(mutex_);
        // Has to come before the entries move, since the loaded map holds the old indices.
        for (const auto& node : loaded_) {
            Frame* f = node.first < entries_.size() ? entries_[node.first].frame.get() : nullptr;
            if (f && provider_ && provider_->isFrameValid(f)) unloadFrame(node.first);
        }
        loaded_.clear();
    }
    size_t kept = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].removed || !entries_[i].frame) continue;
        // With entry 1 of three removed, entry 2 moves to slot 1 and its frame takes 1 as entry id
        // and as its object. Entries in front of the first gap keep their index and changed flag.
        if (kept != i) {
            entries_[kept] = entries_[i];
            Frame* f = entries_[kept].frame.get();
            f->matchedObject = int32_t(kept);
            f->setFrameObject(int32_t(kept), int32_t(kept));
            entries_[kept].changed = 1;
            entries_[i].changed = 1;
        }
        ++kept;
    }
    entries_.resize(kept);
    // Group ids are handed out afresh in entry order, so groups without live members vanish and
    // ids held from before may now mean another group.
    groups_.clear();
    for (SharedHandle& h : entries_) h.frame->referenceObject = groupFor(groupKey(*h.frame));
}

ObjectDatabase* createFrameDB() {
    FrameDB* db = new FrameDB;
    // The reference taken here belongs to the caller.
    db->retain();
    return db;
}
