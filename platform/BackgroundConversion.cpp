#include "platform/BackgroundConversion.h"

#include <system_error>
#include <utility>

namespace trackmend {

BackgroundConversion::BackgroundConversion(ImaAdpcmStream& stream, std::size_t outputCapacity, Inspect inspect)
    : m_stream(stream), m_inspect(std::move(inspect)), m_output(outputCapacity)
{
}

BackgroundConversion::~BackgroundConversion()
{
    if (m_thread.joinable())
        m_thread.join();
}

void BackgroundConversion::run()
{
    try {
        m_nOutput = m_stream.convert(m_source.data(), m_nSource, m_output.data(), m_output.size()).destinationUsed;
        if (m_inspect)
            m_inspect(m_output.data(), m_nOutput);
    } catch (...) {
        m_error = std::current_exception();
    }
}

void BackgroundConversion::start(std::vector<std::uint8_t>& source, std::size_t length)
{
    if (m_thread.joinable())
        m_thread.join();
    m_source.resize(source.size());
    std::swap(m_source, source);
    m_nSource = length;
    m_nOutput = 0;
    m_error = nullptr;
    m_bStarted = true;
    try {
        m_thread = std::thread(&BackgroundConversion::run, this);
    } catch (const std::system_error&) {
        run();   // no thread to be had: here and now
    }
}

const std::vector<std::uint8_t>& BackgroundConversion::finish(std::size_t& length)
{
    if (m_thread.joinable())
        m_thread.join();
    length = m_bStarted ? m_nOutput : 0;
    m_bStarted = false;
    if (m_error)
        std::rethrow_exception(std::exchange(m_error, nullptr));
    return m_output;
}

}  // namespace trackmend
