// Failures as the program reports them: an error number and a description.
#pragma once

#include <stdexcept>
#include <string>

namespace morvex {

namespace err {
constexpr int None = 0;
constexpr int InvalidArgument = 5;
constexpr int Overflow = 6;
constexpr int OutOfMemory = 7;
constexpr int SubscriptOutOfRange = 9;
constexpr int Interrupted = 18;
constexpr int BadFileName = 52;
constexpr int FileNotFound = 53;
constexpr int BadFileMode = 54;
constexpr int FileAlreadyOpen = 55;
constexpr int DeviceIO = 57;
constexpr int FileExists = 58;
constexpr int DiskFull = 61;
constexpr int InputPastEnd = 62;
constexpr int TooManyFiles = 67;
constexpr int DeviceUnavailable = 68;
constexpr int FileInUse = 70;
constexpr int PathFileAccess = 75;
constexpr int PathNotFound = 76;
constexpr int InvalidPropertyValue = 380;
constexpr int InvalidListIndex = 381;
}  // namespace err

class RtError : public std::runtime_error {
public:
    RtError(int number, const std::string& description) : std::runtime_error(description), number_(number) {}
    int number() const { return number_; }
    std::string description() const { return what(); }

private:
    int number_;
};

[[noreturn]] void fail(int number, const std::string& description);

// The program's own words for a number, used where nothing more precise is known.
std::string describe(int number);

// Maps an errno from an operation on `path` to the program's numbers. ENOENT is
// told apart by whether the folder that should hold `path` exists (53 or 76).
RtError errnoError(int errnoValue, const std::string& path);

// Thrown by a yield once the program is ending. It is no failure: no trap
// reports it, and it unwinds the running handler up to its event, where the
// run time lets it go.
struct ProgramEnding {};

// Turns whatever a handler threw into an RtError (bad_alloc becomes 7). A
// ProgramEnding is thrown on instead, so every trap lets it pass.
RtError currentFailure(std::exception_ptr e);

}  // namespace morvex
