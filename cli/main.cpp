/*
 * Makes the program's entry point: it arranges for parts to be removed on ending signals, sends
 * standard output through an unbuffered streambuf that calls write itself, copies the arguments
 * and runs the command. A standard output that failed at any point makes the exit fatal, with the
 * errno recorded by the buffer, or EIO when none was.
 */
#include "cli/signals.h"
#include "cli/tool.h"
#include "platform/errors.h"

#include <cerrno>
#include <iostream>
#include <new>
#include <streambuf>
#include <unistd.h>

namespace {

// Standard output, unbuffered here (Output gathers large pieces itself),
// keeping the cause of the first write that failed.
class StandardOutput : public std::streambuf {
public:
    int failure = 0;

protected:
    // Loops until every byte is written, retrying after EINTR and continuing after short writes;
    // on an error it records errno and returns the count so far, which makes the ostream mark
    // itself bad.
    std::streamsize xsputn(const char* p, std::streamsize n) override
    {
        std::streamsize done = 0;
        while (done < n) {
            const ssize_t w = ::write(STDOUT_FILENO, p + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                failure = errno;
                break;
            }
            done += w;
        }
        return done;
    }
    int_type overflow(int_type c) override
    {
        // The end-of-file marker is not a character to write; it is passed through as success.
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
};

}  // namespace

int main(int argc, char** argv)
{
    morvex::cli::removePartsOnEndingSignals();
    std::ios::sync_with_stdio(false);
    StandardOutput buf;
    std::ostream out(&buf);
    std::vector<std::string> args;
    try {
        args.assign(argv + 1, argv + argc);
    } catch (const std::bad_alloc&) {
        // run reports what fails inside a command; this is before one starts.
        std::cerr << "morvex-grp: arguments: " << morvex::describe(morvex::err::OutOfMemory) << '\n';
        return morvex::cli::exitcode::Fatal;
    }
    int code = morvex::cli::run(std::move(args), std::cin, out, std::cerr);
    out.flush();
    // flush cannot clear badbit, so any earlier failed write is caught here too.
    if (!out) {
        std::cerr << "morvex-grp: standard output: "
                  << morvex::errnoError(buf.failure ? buf.failure : EIO, "").description() << '\n';
        return morvex::cli::exitcode::Fatal;
    }
    return code;
}
