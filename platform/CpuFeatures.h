// Which of the processor's vector instruction sets the program may use (the processor
// has them and the system saves their registers).
#pragma once

namespace trackmend {

bool cpuHasAvx();
bool cpuHasAvx2AndFma();

}  // namespace trackmend
