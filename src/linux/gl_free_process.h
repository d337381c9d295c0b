// Keeps the GL stack out of the program's own process.
#pragma once

namespace tarvel {

// The page is painted on the processor, yet GTK looks for GL visuals when it opens the X display,
// and WebKit sets up EGL for its DMA-BUF renderer and to find the render device it names to its
// web process. With Mesa each loads the GL driver and LLVM, about 10 MiB of private memory (their
// relocated tables) that a program sitting in the tray carries all day and never uses. GTK's and
// WebKit's own environment settings leave them out; none changes how a page painted on the
// processor looks. A value the user set is kept. The program starts no other program but itself,
// which sets them anyway. Call before GTK or WebKit start; safe while other threads read the
// environment.
void keep_gl_out_of_process();

}  // namespace tarvel
