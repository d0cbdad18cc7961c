// Translation between pcsc-lite's values (the relay's native side) and the
// Windows values on the wire. Only what differs is translated; everything else
// (attribute ids, control codes, share modes, dispositions, reader-state bits)
// passes through unchanged.
#pragma once
#include <cstdint>

namespace rig::relay {

// pcsc-lite gives 0x8010001F for both SCARD_E_UNEXPECTED and
// SCARD_E_UNSUPPORTED_FEATURE; Windows' SCARD_E_UNSUPPORTED_FEATURE is
// 0x80100022, and that is what a feature a driver refuses means here.
uint32_t StatusToWindows(long native);

// Protocol masks: SCARD_PROTOCOL_RAW is 4 in pcsc-lite and 0x10000 on Windows;
// Windows' SCARD_PROTOCOL_DEFAULT asks for T=0 or T=1.
uint32_t ProtocolToWindows(unsigned long native);
unsigned long ProtocolFromWindows(uint32_t windows);

// SCardStatus card state: pcsc-lite sets one bit per state, Windows gives the
// highest state reached as a number (SCARD_ABSENT 1 ... SCARD_SPECIFIC 6).
uint32_t CardStateToWindows(unsigned long native);

}  // namespace rig::relay
