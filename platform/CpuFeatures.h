// Which of the processor's vector instruction sets the program may use (the processor
// has them and the system saves their registers). Asked of the processor on first use,
// not at start-up: most runs never decode audio.
#pragma once

namespace trackmend {

bool cpuHasAvx();
bool cpuHasAvx2AndFma();

}  // namespace trackmend
