// One conversion of a stream at a time on a thread the executor lends, so that the caller
// can gather the next piece of source meanwhile (when every processor is taken, the
// conversion runs at once on the caller's thread). The stream is used by that thread alone
// while a conversion runs; `finish` hands back its output in the order pieces were given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/ImaAdpcmStream.h"

namespace trackmend {

class BackgroundConversion {
public:
    // `inspect`, when given, sees each piece of output on the conversion's thread.
    using Inspect = std::function<void(const std::uint8_t* output, std::size_t length)>;
    BackgroundConversion(ImaAdpcmStream& stream, std::size_t outputCapacity, Inspect inspect = {});
    ~BackgroundConversion();   // waits for a conversion still running; its output is dropped
    BackgroundConversion(const BackgroundConversion&) = delete;
    BackgroundConversion& operator=(const BackgroundConversion&) = delete;

    // Starts converting the first `length` bytes of `source`, which must be whole source
    // blocks that the output capacity has room for. The buffer is taken over: `source`
    // gets back one of the same size to fill. Call `finish` first when one is running.
    void start(std::vector<std::uint8_t>& source, std::size_t length);

    // Waits for the conversion started last and returns its output (nothing when none was
    // started since the last call). An error of the conversion is thrown here.
    const std::vector<std::uint8_t>& finish(std::size_t& length);

private:
    void run();
    void wait();

    ImaAdpcmStream& m_stream;
    Inspect m_inspect;
    std::vector<std::uint8_t> m_source;
    std::size_t m_nSource = 0;
    std::vector<std::uint8_t> m_output;
    std::size_t m_nOutput = 0;
    std::exception_ptr m_error;
    bool m_bStarted = false;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_bRunning = false;   // a conversion lent to another thread has not ended yet
};

}  // namespace trackmend
