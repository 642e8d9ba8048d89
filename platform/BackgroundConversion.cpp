/*
 * Hands one conversion at a time to a lent thread and gives its output back through finish. The
 * source, output and error members carry no lock of their own: the caller touches them only after
 * wait has seen m_bRunning fall, which the worker does under m_mutex as its last step.
 */
#include "platform/BackgroundConversion.h"

#include <utility>

#include "platform/Executor.h"

namespace trackmend {

BackgroundConversion::BackgroundConversion(ImaAdpcmStream& stream, std::size_t outputCapacity, Inspect inspect)
    : m_stream(stream), m_inspect(std::move(inspect)), m_output(outputCapacity)
{
}

BackgroundConversion::~BackgroundConversion()
{
    wait();
}

void BackgroundConversion::wait()
{
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return !m_bRunning; });
}

void BackgroundConversion::run()
{
    try {
        m_nOutput = m_stream.convert(m_source.data(), m_nSource, m_output.data(), m_output.size()).destinationUsed;
        if (m_inspect)
            m_inspect(m_output.data(), m_nOutput);
    } catch (...) {
        // Kept for finish, since an exception must not leave the lent thread's task.
        m_error = std::current_exception();
    }
}

void BackgroundConversion::start(std::vector<std::uint8_t>& source, std::size_t length)
{
    wait();
    m_source.resize(source.size());
    std::swap(m_source, source);
    m_nSource = length;
    m_nOutput = 0;
    m_error = nullptr;
    m_bStarted = true;
    m_bRunning = true;
    const bool lent = Executor::shared().tryHelp([this] {
        run();
        // Notifying under the lock keeps a waiting destructor from destroying m_done before the
        // call is over.
        std::lock_guard lock(m_mutex);
        m_bRunning = false;
        m_done.notify_all();
    });
    if (!lent) {
        m_bRunning = false;
        run();   // no processor to spare: here and now
    }
}

const std::vector<std::uint8_t>& BackgroundConversion::finish(std::size_t& length)
{
    wait();
    length = m_bStarted ? m_nOutput : 0;
    m_bStarted = false;
    // The exchange clears the error, so it is thrown once.
    if (m_error)
        std::rethrow_exception(std::exchange(m_error, nullptr));
    return m_output;
}

}  // namespace trackmend
