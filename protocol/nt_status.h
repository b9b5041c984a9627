// NT statuses the driver answers with, and their Win32 errors as a client sees them.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillon {

using NTSTATUS = uint32_t;

constexpr NTSTATUS STATUS_SUCCESS = 0x00000000;
constexpr NTSTATUS STATUS_PENDING = 0x00000103;
constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = 0xC0000016;
constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = 0x80000005;
constexpr NTSTATUS STATUS_UNSUCCESSFUL = 0xC0000001;
constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = 0xC0000002;
constexpr NTSTATUS STATUS_INVALID_PARAMETER = 0xC000000D;
constexpr NTSTATUS STATUS_NO_MEMORY = 0xC0000017;
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = 0xC0000023;
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = 0xC0000034;
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = 0xC000009A;
constexpr NTSTATUS STATUS_CANCELLED = 0xC0000120;
constexpr NTSTATUS STATUS_NOT_FOUND = 0xC0000225;
constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = 0xC0000010;
constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = 0xC0000184;
constexpr NTSTATUS STATUS_DEVICE_NOT_READY = 0xC00000A3;
constexpr NTSTATUS STATUS_NO_MATCH = 0xC0000272;
constexpr NTSTATUS STATUS_DEVICE_REMOVED = 0xC00002B6;

constexpr bool NT_SUCCESS(NTSTATUS s) { return static_cast<int32_t>(s) >= 0; }
constexpr bool NT_ERROR(NTSTATUS s) { return (s >> 30) == 3; }

// Win32 error codes a client sees.
constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_BAD_COMMAND = 22;
constexpr uint32_t ERROR_NOT_READY = 21;
constexpr uint32_t ERROR_GEN_FAILURE = 31;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t ERROR_MORE_DATA = 234;
constexpr uint32_t ERROR_MR_MID_NOT_FOUND = 317;
constexpr uint32_t ERROR_IO_INCOMPLETE = 996;
constexpr uint32_t ERROR_IO_PENDING = 997;
constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
constexpr uint32_t ERROR_NOT_FOUND = 1168;
constexpr uint32_t ERROR_NO_MATCH = 1169;
constexpr uint32_t ERROR_NO_SYSTEM_RESOURCES = 1450;
constexpr uint32_t ERROR_DEVICE_REMOVED = 1617;

// The Win32 error Windows reports for an NT status. Statuses outside the table map to
// ERROR_MR_MID_NOT_FOUND, as Windows does for a status it has no entry for.
uint32_t win32ErrorFromNtStatus(NTSTATUS status);

// Symbolic name of a Win32 error ("ERROR_INVALID_PARAMETER"), or "" when unknown.
std::string_view win32ErrorName(uint32_t error);

// Symbolic name of an NT status ("STATUS_BUFFER_TOO_SMALL"), or "" when unknown.
std::string_view ntStatusName(NTSTATUS status);

}  // namespace quillon
