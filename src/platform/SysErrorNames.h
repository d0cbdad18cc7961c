// The symbolic names the error tables know, as lists X(NAME, value): the
// portable tables are built from them (platform/SysError.cpp), the Windows
// build checks the values against the system's headers (all but the few
// MinGW lacks; platform/win32/SysError.cpp), the native tests the PC/SC ones
// against pcsc-lite's.
#pragma once

// Win32 error codes (winerror.h; the last four are SetupAPI's, setupapi.h).
#define RF_WIN32_ERRORS(X)                                                   \
  X(ERROR_SUCCESS, 0u)                                                       \
  X(ERROR_INVALID_FUNCTION, 1u)                                              \
  X(ERROR_FILE_NOT_FOUND, 2u)                                                \
  X(ERROR_PATH_NOT_FOUND, 3u)                                                \
  X(ERROR_TOO_MANY_OPEN_FILES, 4u)                                           \
  X(ERROR_ACCESS_DENIED, 5u)                                                 \
  X(ERROR_INVALID_HANDLE, 6u)                                                \
  X(ERROR_NOT_ENOUGH_MEMORY, 8u)                                             \
  X(ERROR_INVALID_DATA, 13u)                                                 \
  X(ERROR_OUTOFMEMORY, 14u)                                                  \
  X(ERROR_INVALID_DRIVE, 15u)                                                \
  X(ERROR_WRITE_PROTECT, 19u)                                                \
  X(ERROR_NOT_READY, 21u)                                                    \
  X(ERROR_WRITE_FAULT, 29u)                                                  \
  X(ERROR_GEN_FAILURE, 31u)                                                  \
  X(ERROR_SHARING_VIOLATION, 32u)                                            \
  X(ERROR_LOCK_VIOLATION, 33u)                                               \
  X(ERROR_HANDLE_DISK_FULL, 39u)                                             \
  X(ERROR_NOT_SUPPORTED, 50u)                                                \
  X(ERROR_BAD_NETPATH, 53u)                                                  \
  X(ERROR_NETNAME_DELETED, 64u)                                              \
  X(ERROR_BAD_NET_NAME, 67u)                                                 \
  X(ERROR_FILE_EXISTS, 80u)                                                  \
  X(ERROR_CANNOT_MAKE, 82u)                                                  \
  X(ERROR_INVALID_PARAMETER, 87u)                                            \
  X(ERROR_BROKEN_PIPE, 109u)                                                 \
  X(ERROR_DISK_FULL, 112u)                                                   \
  X(ERROR_INSUFFICIENT_BUFFER, 122u)                                         \
  X(ERROR_INVALID_NAME, 123u)                                                \
  X(ERROR_MOD_NOT_FOUND, 126u)                                               \
  X(ERROR_PROC_NOT_FOUND, 127u)                                              \
  X(ERROR_DIR_NOT_EMPTY, 145u)                                               \
  X(ERROR_BAD_PATHNAME, 161u)                                                \
  X(ERROR_BUSY, 170u)                                                        \
  X(ERROR_ALREADY_EXISTS, 183u)                                              \
  X(ERROR_BAD_EXE_FORMAT, 193u)                                              \
  X(ERROR_FILENAME_EXCED_RANGE, 206u)                                        \
  X(ERROR_MORE_DATA, 234u)                                                   \
  X(ERROR_NO_MORE_ITEMS, 259u)                                               \
  X(ERROR_DIRECTORY, 267u)                                                   \
  X(ERROR_OPERATION_ABORTED, 995u)                                           \
  X(ERROR_IO_PENDING, 997u)                                                  \
  X(ERROR_NOACCESS, 998u)                                                    \
  X(ERROR_BADDB, 1009u)                                                      \
  X(ERROR_BADKEY, 1010u)                                                     \
  X(ERROR_CANTOPEN, 1011u)                                                   \
  X(ERROR_CANTREAD, 1012u)                                                   \
  X(ERROR_CANTWRITE, 1013u)                                                  \
  X(ERROR_REGISTRY_CORRUPT, 1015u)                                           \
  X(ERROR_REGISTRY_IO_FAILED, 1016u)                                         \
  X(ERROR_KEY_DELETED, 1018u)                                                \
  X(ERROR_SERVICE_DOES_NOT_EXIST, 1060u)                                     \
  X(ERROR_SERVICE_NOT_ACTIVE, 1062u)                                         \
  X(ERROR_DLL_INIT_FAILED, 1114u)                                            \
  X(ERROR_DEVICE_NOT_CONNECTED, 1167u)                                       \
  X(ERROR_NOT_FOUND, 1168u)                                                  \
  X(ERROR_CANCELLED, 1223u)                                                  \
  X(ERROR_USER_MAPPED_FILE, 1224u)                                           \
  X(ERROR_PRIVILEGE_NOT_HELD, 1314u)                                         \
  X(ERROR_INTERNAL_ERROR, 1359u)                                             \
  X(ERROR_FILE_CORRUPT, 1392u)                                               \
  X(ERROR_NO_SYSTEM_RESOURCES, 1450u)                                        \
  X(ERROR_TIMEOUT, 1460u)                                                    \
  X(ERROR_RESOURCE_TYPE_NOT_FOUND, 1813u)                                    \
  X(ERROR_RESOURCE_NAME_NOT_FOUND, 1814u)                                    \
  X(ERROR_CANT_ACCESS_FILE, 1920u)                                           \
  X(ERROR_CANT_RESOLVE_FILENAME, 1921u)                                      \
  X(ERROR_NO_SUCH_DEVINST, 0xE000020Bu)                                      \
  X(ERROR_INVALID_CLASS_INSTALLER, 0xE000020Du)                              \
  X(ERROR_DI_DO_DEFAULT, 0xE000020Eu)                                        \
  X(ERROR_IN_WOW64, 0xE0000235u)

// Win32 error codes that MinGW's winerror.h lacks (the values are the
// Windows SDK's): not checked.
#define RF_WIN32_ERRORS_UNCHECKED(X) \
  X(ERROR_VIRUS_INFECTED, 225u)      \
  X(ERROR_ELEVATION_REQUIRED, 740u)

// HRESULTs (winerror.h). One of HRESULT_FROM_WIN32 (0x8007xxxx) that is not
// listed is named after its Win32 code.
#define RF_HRESULTS(X)               \
  X(S_OK, 0x00000000u)               \
  X(S_FALSE, 0x00000001u)            \
  X(E_NOTIMPL, 0x80004001u)          \
  X(E_NOINTERFACE, 0x80004002u)      \
  X(E_POINTER, 0x80004003u)          \
  X(E_ABORT, 0x80004004u)            \
  X(E_FAIL, 0x80004005u)             \
  X(E_UNEXPECTED, 0x8000FFFFu)       \
  X(E_ACCESSDENIED, 0x80070005u)     \
  X(E_HANDLE, 0x80070006u)           \
  X(E_OUTOFMEMORY, 0x8007000Eu)      \
  X(E_INVALIDARG, 0x80070057u)

// PC/SC statuses with the same name and value in the Windows library and in
// pcsc-lite. 0x8010001F is SCARD_E_UNEXPECTED on Windows and what pcsc-lite
// answers as SCARD_E_UNSUPPORTED_FEATURE; 0x80100022 is Windows'
// SCARD_E_UNSUPPORTED_FEATURE (and what the binding answers for an entry
// point the library lacks): both are named in platform/SysError.cpp.
#define RF_SCARD_STATUSES(X)                         \
  X(SCARD_S_SUCCESS, 0x00000000u)                    \
  X(SCARD_F_INTERNAL_ERROR, 0x80100001u)             \
  X(SCARD_E_CANCELLED, 0x80100002u)                  \
  X(SCARD_E_INVALID_HANDLE, 0x80100003u)             \
  X(SCARD_E_INVALID_PARAMETER, 0x80100004u)          \
  X(SCARD_E_INVALID_TARGET, 0x80100005u)             \
  X(SCARD_E_NO_MEMORY, 0x80100006u)                  \
  X(SCARD_F_WAITED_TOO_LONG, 0x80100007u)            \
  X(SCARD_E_INSUFFICIENT_BUFFER, 0x80100008u)        \
  X(SCARD_E_UNKNOWN_READER, 0x80100009u)             \
  X(SCARD_E_TIMEOUT, 0x8010000Au)                    \
  X(SCARD_E_SHARING_VIOLATION, 0x8010000Bu)          \
  X(SCARD_E_NO_SMARTCARD, 0x8010000Cu)               \
  X(SCARD_E_UNKNOWN_CARD, 0x8010000Du)               \
  X(SCARD_E_CANT_DISPOSE, 0x8010000Eu)               \
  X(SCARD_E_PROTO_MISMATCH, 0x8010000Fu)             \
  X(SCARD_E_NOT_READY, 0x80100010u)                  \
  X(SCARD_E_INVALID_VALUE, 0x80100011u)              \
  X(SCARD_E_SYSTEM_CANCELLED, 0x80100012u)           \
  X(SCARD_F_COMM_ERROR, 0x80100013u)                 \
  X(SCARD_F_UNKNOWN_ERROR, 0x80100014u)              \
  X(SCARD_E_INVALID_ATR, 0x80100015u)                \
  X(SCARD_E_NOT_TRANSACTED, 0x80100016u)             \
  X(SCARD_E_READER_UNAVAILABLE, 0x80100017u)         \
  X(SCARD_P_SHUTDOWN, 0x80100018u)                   \
  X(SCARD_E_PCI_TOO_SMALL, 0x80100019u)              \
  X(SCARD_E_READER_UNSUPPORTED, 0x8010001Au)         \
  X(SCARD_E_DUPLICATE_READER, 0x8010001Bu)           \
  X(SCARD_E_CARD_UNSUPPORTED, 0x8010001Cu)           \
  X(SCARD_E_NO_SERVICE, 0x8010001Du)                 \
  X(SCARD_E_SERVICE_STOPPED, 0x8010001Eu)            \
  X(SCARD_E_ICC_INSTALLATION, 0x80100020u)           \
  X(SCARD_E_ICC_CREATEORDER, 0x80100021u)            \
  X(SCARD_E_DIR_NOT_FOUND, 0x80100023u)              \
  X(SCARD_E_FILE_NOT_FOUND, 0x80100024u)             \
  X(SCARD_E_NO_DIR, 0x80100025u)                     \
  X(SCARD_E_NO_FILE, 0x80100026u)                    \
  X(SCARD_E_NO_ACCESS, 0x80100027u)                  \
  X(SCARD_E_WRITE_TOO_MANY, 0x80100028u)             \
  X(SCARD_E_BAD_SEEK, 0x80100029u)                   \
  X(SCARD_E_INVALID_CHV, 0x8010002Au)                \
  X(SCARD_E_UNKNOWN_RES_MNG, 0x8010002Bu)            \
  X(SCARD_E_NO_SUCH_CERTIFICATE, 0x8010002Cu)        \
  X(SCARD_E_CERTIFICATE_UNAVAILABLE, 0x8010002Du)    \
  X(SCARD_E_NO_READERS_AVAILABLE, 0x8010002Eu)       \
  X(SCARD_E_COMM_DATA_LOST, 0x8010002Fu)             \
  X(SCARD_E_NO_KEY_CONTAINER, 0x80100030u)           \
  X(SCARD_E_SERVER_TOO_BUSY, 0x80100031u)            \
  X(SCARD_W_UNSUPPORTED_CARD, 0x80100065u)           \
  X(SCARD_W_UNRESPONSIVE_CARD, 0x80100066u)          \
  X(SCARD_W_UNPOWERED_CARD, 0x80100067u)             \
  X(SCARD_W_RESET_CARD, 0x80100068u)                 \
  X(SCARD_W_REMOVED_CARD, 0x80100069u)               \
  X(SCARD_W_SECURITY_VIOLATION, 0x8010006Au)         \
  X(SCARD_W_WRONG_CHV, 0x8010006Bu)                  \
  X(SCARD_W_CHV_BLOCKED, 0x8010006Cu)                \
  X(SCARD_W_EOF, 0x8010006Du)                        \
  X(SCARD_W_CANCELLED_BY_USER, 0x8010006Eu)          \
  X(SCARD_W_CARD_NOT_AUTHENTICATED, 0x8010006Fu)
