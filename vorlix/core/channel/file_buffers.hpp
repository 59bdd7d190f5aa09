#pragma once
// The allocator setting for file bytes on the channel (byte_array.cpp).

namespace vorlix {

// A file's bytes as JSON text are four times its size, and each read or write builds one such
// text. The allocator normally maps blocks that large freshly from the system and returns them on
// free, so every file pays for faulting in new pages, which costs more than the encoding itself.
// This keeps freed blocks of up to 256 MiB in the heap for the next file. Called once by the
// framework before the event loop starts.
void keep_file_buffers_in_heap();

}  // namespace vorlix
