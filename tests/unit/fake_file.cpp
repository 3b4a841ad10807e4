/*
 * Keeps the history file in memory as a list of objects, with one index for the object at the name
 * and another for the one behind the open handle, so a new file can take the name while the old
 * one stays open. Each file call first runs the test's hook and records itself, then acts unless a
 * check or a scripted result stops it. Writes and cuts change the content at once and also wait in
 * a pending list, which a successful sync empties. The possible contents after a power cut are
 * built from that list.
 */
#include "fake_file.h"

#include <algorithm>

fake_file_state fake_files;

void fake_reset()
{
    fake_files = fake_file_state{};
    // Zeroing leaves index 0, which would point at an object that does not exist, so both indexes
    // are set to none.
    fake_files.at_name = -1;
    fake_files.open_object = -1;
}

void fake_put(const std::string &text)
{
    fake_file_object object;
    object.content = text;
    object.durable = text;
    // Old objects stay in the list, so the second number differs for each file put since the
    // reset, and an open handle keeps its object.
    object.identity = {7, static_cast<uint64_t>(fake_files.objects.size() + 1)};
    object.links = 1;
    object.regular = true;
    fake_files.objects.push_back(object);
    fake_files.at_name = static_cast<int>(fake_files.objects.size() - 1);
}

std::string fake_text()
{
    return fake_files.at_name < 0 ? "<absent>" : fake_files.objects[static_cast<size_t>(fake_files.at_name)].content;
}

static void resize_to(std::string *content, int64_t length)
{
    content->resize(static_cast<size_t>(length), '\0');
}

static void write_into(std::string *content, int64_t offset, const std::string &bytes)
{
    // Growth comes first, as replace throws when the offset lies past the end: "xy" at 5 in "abc"
    // gives "abc", two NULs, "xy".
    if (content->size() < static_cast<size_t>(offset) + bytes.size()) {
        resize_to(content, offset + static_cast<int64_t>(bytes.size()));
    }
    content->replace(static_cast<size_t>(offset), bytes.size(), bytes);
}

// Combines each possible length with each subset of the pending writes. With "abcd" durable, then
// "XY" written at 0 and a cut to 2, the lengths are 4, 4 and 2 and there are two subsets. Six
// contents come back, duplicates included: "abcd" and "XYcd" twice, then "ab" and "XY".
std::vector<std::string> fake_power_cut_contents()
{
    std::vector<std::string> contents;
    if (fake_files.at_name < 0) {
        return contents;
    }
    const fake_file_object &object = fake_files.objects[static_cast<size_t>(fake_files.at_name)];
    // The lengths the metadata may hold: the durable one, then the one after
    // each change in turn.
    std::vector<int64_t> lengths = {static_cast<int64_t>(object.durable.size())};
    std::vector<size_t> writes;
    int64_t length = lengths[0];
    for (size_t i = 0; i < object.pending.size(); ++i) {
        const fake_file_object::change &change = object.pending[i];
        if (change.is_cut) {
            length = change.length;
        } else {
            writes.push_back(i);
            length = std::max(length, change.offset + static_cast<int64_t>(change.bytes.size()));
        }
        lengths.push_back(length);
    }
    const size_t subsets = size_t{1} << writes.size();
    for (const int64_t kept_length : lengths) {
        for (size_t subset = 0; subset < subsets; ++subset) {
            std::string content = object.durable;
            // Writes go in by their order, so a later one wins where two overlap; subset 5, binary
            // 101, takes the first and third. The length is applied last because a write may have
            // extended the content past it.
            for (size_t w = 0; w < writes.size(); ++w) {
                if ((subset >> w & 1) != 0) {
                    const fake_file_object::change &change = object.pending[writes[w]];
                    write_into(&content, change.offset, change.bytes);
                }
            }
            resize_to(&content, kept_length);
            contents.push_back(content);
        }
    }
    return contents;
}

static void called(const std::string &call, const std::string &record)
{
    // The hook runs before the call looks at any state, so a file that it puts is what an open or
    // a look then finds at the name.
    if (fake_files.before) {
        fake_files.before(call);
    }
    fake_files.calls.push_back(record);
}

static fake_file_object *open_object()
{
    // The pointer goes stale when a new file makes the list grow, so callers fetch it after the
    // hook has run. They do not check for null: the file must be open.
    return fake_files.open_object < 0 ? nullptr : &fake_files.objects[static_cast<size_t>(fake_files.open_object)];
}

static void note_state()
{
    fake_files.states.push_back(fake_text());
}

// Whether every link on the way passes the caller's rule.
static bool links_trusted(link_trust trusted)
{
    for (const link_owner owner : fake_files.link_owners) {
        if (!trusted(owner)) {
            return false;
        }
    }
    return true;
}

file_open_result locked_file_open(const char *, file_access access, link_trust trusted, locked_file *file)
{
    called("open", access == access_read_write ? "open rw" : "open r");
    if (!links_trusted(trusted)) {
        return file_through_untrusted_link;
    }
    file_open_result result = file_opened;
    // A refused link returns before this and uses up no scripted result. A scripted file_opened
    // still has to pass the checks below.
    if (!fake_files.opens.empty()) {
        result = fake_files.opens.front();
        fake_files.opens.pop_front();
    }
    if (result != file_opened) {
        return result;
    }
    if (fake_files.at_name < 0) {
        return file_absent;
    }
    // Only a regular file is ever opened.
    if (!fake_files.objects[static_cast<size_t>(fake_files.at_name)].regular) {
        return file_not_regular;
    }
    fake_files.open_object = fake_files.at_name;
    fake_files.position = 0;
    file->handle = access == access_read_write ? 2 : 1;
    file->locked_byte = -1;
    return file_opened;
}

static lock_result scripted_lock(std::deque<lock_result> *script)
{
    if (script->empty()) {
        return lock_taken;
    }
    const lock_result result = script->front();
    script->pop_front();
    return result;
}

static const char *mode_named(lock_mode mode)
{
    return mode == lock_shared ? " shared" : "";
}

lock_result locked_file_try_lock_whole(const locked_file *, lock_mode mode)
{
    called("lock", std::string("lock whole") + mode_named(mode));
    return scripted_lock(&fake_files.locks);
}

void locked_file_unlock_whole(const locked_file *)
{
    called("unlock", "unlock whole");
}

lock_result locked_file_try_lock_byte(locked_file *file, int64_t offset, lock_mode mode)
{
    called("lock", std::string("lock byte") + mode_named(mode));
    fake_files.byte_lock_offsets.push_back(offset);
    const lock_result result = scripted_lock(&fake_files.byte_locks);
    if (result == lock_taken) {
        file->locked_byte = offset;
    }
    return result;
}

int locked_file_status(const locked_file *, file_status *status)
{
    called("status", "status");
    // Describes the open object, whereas identity_at_name describes the one at the name; different
    // identities show that the file was replaced.
    const fake_file_object *object = open_object();
    status->identity = object->identity;
    status->size = static_cast<int64_t>(object->content.size());
    status->links = object->links;
    status->regular = object->regular;
    return 1;
}

name_look_result identity_at_name(const char *, link_trust trusted, file_identity *identity)
{
    called("look", "look");
    if (!links_trusted(trusted)) {
        return name_through_untrusted_link;
    }
    name_look_result result = name_found;
    if (!fake_files.looks.empty()) {
        result = fake_files.looks.front();
        fake_files.looks.pop_front();
    }
    if (result != name_found) {
        return result;
    }
    if (fake_files.at_name < 0) {
        return name_absent;
    }
    const fake_file_object &object = fake_files.objects[static_cast<size_t>(fake_files.at_name)];
    if (!object.regular) {
        return name_not_regular;
    }
    *identity = object.identity;
    return name_found;
}

long locked_file_read(const locked_file *, char *buffer, size_t size)
{
    called("read", "read " + std::to_string(size));
    const fake_file_object *object = open_object();
    const size_t left = object->content.size() > fake_files.position ? object->content.size() - fake_files.position : 0;
    const size_t got = std::min(left, size);
    object->content.copy(buffer, got, fake_files.position);
    // The next read goes on from here: 7 bytes read 5 at a time give 5, 2 and then 0.
    fake_files.position += got;
    return static_cast<long>(got);
}

long locked_file_write_at(const locked_file *file, int64_t offset, const char *bytes, size_t length)
{
    called("write", "write " + std::to_string(offset) + " " + std::to_string(length));
    if (file->handle != 2) {
        return -1;
    }
    long allowed = static_cast<long>(length);
    if (!fake_files.writes.empty()) {
        // The script can shorten a write but not lengthen it: 4 for a length of 10 stores and
        // returns 4. As -1 is below any length, it survives the minimum and fails the call.
        allowed = std::min(allowed, fake_files.writes.front());
        fake_files.writes.pop_front();
    }
    if (allowed < 0) {
        return -1;
    }
    fake_file_object *object = open_object();
    const std::string written(bytes, static_cast<size_t>(allowed));
    write_into(&object->content, offset, written);
    object->pending.push_back({false, offset, written, 0});
    note_state();
    return allowed;
}

int locked_file_set_length(const locked_file *file, int64_t length)
{
    called("cut", "cut " + std::to_string(length));
    if (file->handle != 2) {
        return -1;
    }
    if (!fake_files.cuts.empty()) {
        const int result = fake_files.cuts.front();
        fake_files.cuts.pop_front();
        if (result != 1) {
            return -1;
        }
    }
    fake_file_object *object = open_object();
    resize_to(&object->content, length);
    object->pending.push_back({true, 0, std::string(), length});
    note_state();
    return 1;
}

int locked_file_sync(const locked_file *)
{
    called("sync", "sync");
    if (!fake_files.syncs.empty()) {
        const int result = fake_files.syncs.front();
        fake_files.syncs.pop_front();
        // A failed sync leaves the durable text and the pending changes alone, so all their
        // power-cut outcomes stay possible.
        if (result != 1) {
            return -1;
        }
    }
    fake_file_object *object = open_object();
    object->durable = object->content;
    object->pending.clear();
    return 1;
}

void locked_file_close(locked_file *file)
{
    called("close", "close");
    // Closing does not sync: changes still pending can be lost to a power cut afterwards.
    fake_files.open_object = -1;
    file->handle = -1;
}
