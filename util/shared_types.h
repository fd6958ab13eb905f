// Types and constants that every layer shares: error texts, and (as they move
// here) the protocol numbers, names and default ports, and the prompt types.
// It sits below config/, transport/, backends/, crypto/ and ssh/, so that
// none of them has to include another sideways or upwards for a word.
#pragma once

// The outcome of a fallible operation: nullptr for success, else a static
// message, or a formatted one owned by the caller where a function says so.
// Mark functions returning it [[nodiscard]].
using ErrorText = const char*;
