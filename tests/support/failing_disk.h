// A spool disk that fails when told to: every call of any kind is counted,
// and the Nth fails (or the Nth and all after it) as the host would have failed it (a write that fails has
// written half its bytes first). Between the calls it is the real spool in a
// scratch directory, so a test sees on disk what each failure left.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "system/spool_disk.h"

namespace appgen::testing {

class FailingDisk final : public SpoolDisk {
public:
    explicit FailingDisk(SpoolDisk& real) : real_(real) {}

    // The call to fail, counted from 1 (0: none), and with what; `lasting`:
    // that call and every one after it, as a disk that has filled or died.
    void FailAt(int n, bool lasting = false, Cause cause = Cause::kNoSpace) {
        fail_at_ = n;
        lasting_ = lasting;
        cause_ = cause;
    }
    int Calls() const { return calls_; }
    // The calls so far, by kind, in order.
    const std::vector<std::string>& Log() const { return log_; }
    // Called before every call with its kind; a test may stop the process there.
    std::function<void(const std::string& call, const std::string& name)> before;

    std::optional<Failure> CheckWritable() override {
        if (Fails("CheckWritable")) return Fault();
        return real_.CheckWritable();
    }
    Result<DiskFile> CreateTemporary(std::string_view prefix, bool locked) override {
        if (Fails("CreateTemporary", std::string(prefix))) return Fault();
        return real_.CreateTemporary(prefix, locked);
    }
    std::optional<Failure> SetReaders(const DiskFile& file, Readers readers) override {
        if (Fails("SetReaders", file.name)) return Fault();
        return real_.SetReaders(file, readers);
    }
    std::optional<Failure> Write(const DiskFile& file, std::string_view bytes) override {
        if (Fails("Write", file.name)) {
            real_.Write(file, bytes.substr(0, bytes.size() / 2));
            return Fault();
        }
        return real_.Write(file, bytes);
    }
    std::optional<Failure> Sync(const DiskFile& file) override {
        if (Fails("Sync", file.name)) return Fault();
        return real_.Sync(file);
    }
    Result<std::string> Identity(const DiskFile& file) override {
        if (Fails("Identity", file.name)) return Fault();
        return real_.Identity(file);
    }
    std::optional<Failure> MoveTo(DiskFile& file, std::string_view to, bool replace) override {
        if (Fails("MoveTo", std::string(to))) return Fault();
        return real_.MoveTo(file, to, replace);
    }
    std::optional<Failure> Close(DiskFile& file) override {
        if (Fails("Close", file.name)) {
            real_.Close(file);  // a close that fails has closed all the same
            return Fault();
        }
        return real_.Close(file);
    }
    std::optional<Failure> Remove(DiskFile& file) override {
        if (Fails("Remove", file.name)) {
            real_.Close(file);
            return Fault();
        }
        return real_.Remove(file);
    }
    std::optional<Failure> SyncDirectory(std::string_view dir) override {
        if (Fails("SyncDirectory", std::string(dir))) return Fault();
        return real_.SyncDirectory(dir);
    }
    std::optional<Failure> MakeLog(std::string_view header) override {
        if (Fails("MakeLog")) return Fault();
        return real_.MakeLog(header);
    }
    std::optional<Failure> AppendToLog(std::string_view header, std::string_view line) override {
        if (Fails("AppendToLog")) return Fault();
        return real_.AppendToLog(header, line);
    }
    Result<std::string> ReadLogTail(std::size_t bytes) override {
        if (Fails("ReadLogTail")) return Fault();
        return real_.ReadLogTail(bytes);
    }
    bool Taken(std::string_view name) override {
        if (Fails("Taken", std::string(name))) return false;
        return real_.Taken(name);
    }
    Result<std::string> IdentityOf(std::string_view name) override {
        if (Fails("IdentityOf", std::string(name))) return Fault();
        return real_.IdentityOf(name);
    }
    bool SharedWithGroup() override {
        if (Fails("SharedWithGroup")) return false;
        return real_.SharedWithGroup();
    }
    Result<SpaceLeft> Space() override {
        if (Fails("Space")) return Fault();
        return real_.Space();
    }
    void RemoveStaleTemporaries(std::int64_t now) override {
        if (Fails("RemoveStaleTemporaries")) return;
        real_.RemoveStaleTemporaries(now);
    }
    Result<std::vector<std::string>> ListQueue() override {
        if (Fails("ListQueue")) return Fault();
        return real_.ListQueue();
    }
    Result<DiskFile> Claim(std::string_view entry) override {
        if (Fails("Claim", std::string(entry))) return Fault();
        return real_.Claim(entry);
    }
    Result<std::string> ReadAll(const DiskFile& file, std::size_t limit) override {
        if (Fails("ReadAll", file.name)) return Fault();
        return real_.ReadAll(file, limit);
    }

private:
    bool Fails(const char* call, const std::string& name = "") {
        log_.emplace_back(call);
        if (before) before(call, name);
        ++calls_;
        return fail_at_ > 0 && (lasting_ ? calls_ >= fail_at_ : calls_ == fail_at_);
    }
    Failure Fault() const { return FailureOf("the failing disk", cause_); }

    SpoolDisk& real_;
    int fail_at_ = 0;
    bool lasting_ = false;
    int calls_ = 0;
    Cause cause_ = Cause::kNoSpace;
    std::vector<std::string> log_;
};

}  // namespace appgen::testing
