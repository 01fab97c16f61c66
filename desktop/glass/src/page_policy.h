#pragma once
// The Content-Security-Policy sent with every HTML page of the embedded bundle. The page server
// narrows "script-src" and "style-src" per response with nonces and hashes.
#include <string_view>

namespace glass {

inline constexpr std::string_view PAGE_POLICY =
    "default-src 'self' ipc: http://ipc.localhost http://127.0.0.1:* http://localhost:* data: blob:; "
    "connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:* http://localhost:*; "
    "img-src 'self' data: blob: http://127.0.0.1:*; "
    "media-src 'self' blob: data: http://127.0.0.1:*; "
    "style-src 'self' 'unsafe-inline'; "
    "script-src 'self' 'unsafe-inline'";

}  // namespace glass
