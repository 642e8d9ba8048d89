// Which of the processor's vector instruction sets the program may use (the processor
// has them and the system keeps their registers). Answered from what the C library learnt
// at load time: no probing of the processor, at start-up or later.
#pragma once

namespace trackmend {

bool cpuHasAvx();
bool cpuHasAvx2AndFma();

}  // namespace trackmend
