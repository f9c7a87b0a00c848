// Files and canvases as the tests compare them: whole, as bytes.
#pragma once

#include <string>

// The whole file, or "<missing>" when it cannot be opened.
std::string ReadWholeFile(const std::string& name);

// A new empty folder in the temporary folder, named from `stem`, the process
// and the time; "" when it cannot be made.
std::string MakeFolder(const char* stem);
// Deletes the folder's files, then the folder.
void RemoveFolder(const std::string& folder);

// The canvas as it is now (GDI flushed first), encoded as its snapshot must
// read; "" for a canvas the encoder refuses.
std::string EncodeCanvas();
