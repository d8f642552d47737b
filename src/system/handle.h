// A descriptor of the host as the program holds it: outside src/system a
// handle is passed on and never looked into, so that no descriptor number is
// read, compared or closed anywhere else.
#pragma once

namespace appgen {

class Handle {
public:
    Handle() = default;
    // A descriptor the handle closes when it goes.
    static Handle Own(int fd) { return Handle(fd, true); }
    // A descriptor someone else closes (one a board handed over).
    static Handle Borrow(int fd) { return Handle(fd, false); }

    Handle(Handle&& other) noexcept : fd_(other.fd_), owned_(other.owned_) { other.fd_ = -1; }
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { Close(); }

    bool IsOpen() const { return fd_ >= 0; }
    // The descriptor, for src/system alone.
    int Descriptor() const { return fd_; }
    // Closes it now (when owned); the handle is empty after.
    void Close();
    // The descriptor, handed over with its closing (src/system alone, for a
    // close whose failure counts); the handle is empty after.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    Handle(int fd, bool owned) : fd_(fd), owned_(owned) {}
    int fd_ = -1;
    bool owned_ = false;
};

}  // namespace appgen
