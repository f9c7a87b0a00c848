// Files and canvases as the tests compare them: whole, as bytes.
#pragma once

#include <string>

// The whole file, or "<missing>" when it cannot be opened.
std::string ReadWholeFile(const std::string& name);

// The canvas as it is now (GDI flushed first), encoded as its snapshot must
// read; "" for a canvas the encoder refuses.
std::string EncodeCanvas();
