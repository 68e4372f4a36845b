#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace TORVEX {
namespace SignPad {

// The processor time all the pictures of one request may take to decode together
// ([pictures] requestSeconds): a request that sends many pictures, each within the limits of one
// picture, would otherwise hold the service for as long as all of them take. Processor time is
// what the decoders report they used, so that the same pictures pass or fail whatever else the
// machine runs; wall time, counted while at least one of the request's pictures is being decoded,
// is only an outer bound of wall_factor times that (a decoder that gets little of a core). A picture decoded side by
// side with others gets an equal share of the processor time that no picture in progress holds, so that the sum never
// passes the budget; what a picture leaves of its share goes back for the next.
//
// The memory the decoders of one request's pictures hold together is bounded as well
// ([pictures] requestMemory): each picture is granted what its decoding needs before it is
// decoded, and waits while the pictures decoded beside it hold what it would need; a picture that
// needs more than all of it is refused naming the setting.
//
// A request makes one and puts it in scope on its thread (Scope); PictureDecoder decodes under
// the budget in scope, or under one of its own for each picture when there is none.
class PictureBudget {
public:
    using Clock = std::chrono::steady_clock;
    // The wall time a budget allows, in multiples of its processor time.
    static constexpr int wall_factor = 3;

    // The budget the settings give, or one of milliseconds (and of the memory the settings give,
    // or of memory_bytes).
    PictureBudget();
    explicit PictureBudget(std::int64_t milliseconds);
    PictureBudget(std::int64_t milliseconds, std::int64_t memory_bytes);
    PictureBudget(const PictureBudget&) = delete;
    PictureBudget& operator=(const PictureBudget&) = delete;

    // Puts a budget in scope on this thread for its lifetime (the previous one comes back after).
    class Scope {
    public:
        explicit Scope(PictureBudget& budget);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        PictureBudget* previous;
    };
    // The budget in scope on this thread, or nullptr.
    static PictureBudget* current();

    // Holds the wall time running while one of the budget's pictures is decoded.
    class Decoding {
    public:
        explicit Decoding(PictureBudget& budget);
        ~Decoding();
        Decoding(const Decoding&) = delete;
        Decoding& operator=(const Decoding&) = delete;

    private:
        PictureBudget& budget;
    };

    // The processor time one picture may take: an equal share of what is not held by pictures in
    // progress, among `waiting` pictures about to start beside them (at most `side_by_side` in
    // progress at once), and never more than `cap`. Held until settle(). 0 when the budget is spent.
    std::int64_t reserve(int waiting, int side_by_side, std::int64_t cap_ms);
    // The same, but while all that is left is held by pictures in progress (a request whose
    // threads decode side by side, each calling for its own pictures), waits for them to settle
    // and takes what they leave: 0 only once the budget is spent.
    std::int64_t reserve_or_wait(int waiting, int side_by_side, std::int64_t cap_ms);
    // A picture that held `reserved_ms` has used `used_ms`; the rest goes back.
    void settle(std::int64_t reserved_ms, std::int64_t used_ms);
    // The processor time nothing holds.
    std::int64_t unreserved_ms() const;
    // The wall time left, counted while decoding (0 when spent).
    std::int64_t wall_left_ms() const;
    // Marks the budget spent: no picture of its request is decoded any more.
    void exhaust();
    bool spent() const;
    std::int64_t milliseconds() const { return total; }
    std::int64_t wall_milliseconds() const { return total * wall_factor; }

    // Why a picture under this budget was refused, naming the budget.
    std::string refusal() const;

    // Grants a picture bytes of the request's memory, waiting while the pictures in progress hold
    // what it needs; false at once when it needs more than all of it (or the budget is spent).
    bool reserve_memory(std::int64_t bytes);
    // A picture granted bytes is done with them.
    void release_memory(std::int64_t bytes);
    std::int64_t memory_bytes() const { return memoryTotal; }
    // Why a picture needing bytes was refused, naming the request's memory.
    std::string memory_refusal(std::int64_t bytes) const;

private:
    std::int64_t wallLeftLocked(Clock::time_point now) const;
    std::int64_t reserveLocked(int waiting, int side_by_side, std::int64_t cap_ms);

    const std::int64_t total;
    const std::int64_t memoryTotal;
    mutable std::mutex lock;
    std::condition_variable settled;  // a picture settled, or the budget was marked spent
    std::int64_t used = 0;            // processor time settled
    std::int64_t reserved = 0;        // processor time held by pictures in progress
    int inProgress = 0;
    int decoding = 0;  // holders of the wall time
    Clock::time_point decodingSince;
    Clock::duration wallUsed{};
    bool exhausted = false;
    std::int64_t memoryHeld = 0;  // granted to pictures in progress
};

}  // namespace SignPad
}  // namespace TORVEX
