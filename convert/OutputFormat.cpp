/*
 * Maps the output option to its wave format and byte rate, both drawn from the same two format
 * descriptions.
 */
#include "convert/OutputFormat.h"

namespace trackmend {

std::unique_ptr<WaveFormat> BuildFormatBlock(int option)
{
    if (option == kOptionUncompressed)
        return std::make_unique<WaveFormat>(uncompressedFormat());
    if (option == kOptionCompressed)
        return std::make_unique<WaveFormat>(compressedFormat());
    return std::make_unique<WaveFormat>();
}

// Any option other than the compressed one counts at the uncompressed rate.
std::uint32_t OutputByteRate(int option)
{
    return option == kOptionCompressed ? compressedFormat().averageBytesPerSecond
                                       : uncompressedFormat().averageBytesPerSecond;
}

}  // namespace trackmend
