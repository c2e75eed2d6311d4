// Windows backend only: the error texts and the response status that the log's lines carry.
#pragma once

#include <cstdint>
#include <string>

namespace freshen {

// FormatMessageW's text for a Win32 or WinHTTP error (WinHTTP's own codes come from its
// module), with the number: "12029 (A connection with the server could not be established)".
std::string Win32ErrorText(uint32_t error);

// The HTTP status of a WinHTTP request whose response arrived (WINHTTP_QUERY_STATUS_CODE), or 0.
uint32_t WinHttpStatusOf(void* request);

}  // namespace freshen
