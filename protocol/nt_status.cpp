/*
 * Translates NT statuses to Win32 errors and gives the symbolic names of both, by searching two
 * constant tables from front to back. kStatusTable supplies the error and the status name,
 * kErrorNames the error name, so an error from the first can be looked up in the second. An
 * unlisted value gets a fixed fallback instead of a failure.
 */
#include "protocol/nt_status.h"

#include <array>

namespace quillon {
namespace {

struct StatusRow {
  NTSTATUS status;
  uint32_t error;
  std::string_view statusName;
};

// Each status has one row, but errors repeat: STATUS_NOT_IMPLEMENTED and
// STATUS_INVALID_DEVICE_REQUEST both give ERROR_INVALID_FUNCTION, so the mapping can't be
// reversed. The array's length is deduced from its rows.
constexpr std::array kStatusTable = {
    StatusRow{STATUS_SUCCESS, ERROR_SUCCESS, "STATUS_SUCCESS"},
    StatusRow{STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER, "STATUS_BUFFER_TOO_SMALL"},
    StatusRow{STATUS_BUFFER_OVERFLOW, ERROR_MORE_DATA, "STATUS_BUFFER_OVERFLOW"},
    StatusRow{STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER, "STATUS_INVALID_PARAMETER"},
    StatusRow{STATUS_NOT_IMPLEMENTED, ERROR_INVALID_FUNCTION, "STATUS_NOT_IMPLEMENTED"},
    StatusRow{STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND, "STATUS_OBJECT_NAME_NOT_FOUND"},
    StatusRow{STATUS_INSUFFICIENT_RESOURCES, ERROR_NO_SYSTEM_RESOURCES,
              "STATUS_INSUFFICIENT_RESOURCES"},
    StatusRow{STATUS_NOT_FOUND, ERROR_NOT_FOUND, "STATUS_NOT_FOUND"},
    StatusRow{STATUS_CANCELLED, ERROR_OPERATION_ABORTED, "STATUS_CANCELLED"},
    StatusRow{STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE, "STATUS_UNSUCCESSFUL"},
    StatusRow{STATUS_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY, "STATUS_NO_MEMORY"},
    StatusRow{STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION,
              "STATUS_INVALID_DEVICE_REQUEST"},
    StatusRow{STATUS_INVALID_DEVICE_STATE, ERROR_BAD_COMMAND, "STATUS_INVALID_DEVICE_STATE"},
    StatusRow{STATUS_DEVICE_NOT_READY, ERROR_NOT_READY, "STATUS_DEVICE_NOT_READY"},
    StatusRow{STATUS_NO_MATCH, ERROR_NO_MATCH, "STATUS_NO_MATCH"},
    StatusRow{STATUS_DEVICE_REMOVED, ERROR_DEVICE_REMOVED, "STATUS_DEVICE_REMOVED"},
    StatusRow{STATUS_PENDING, ERROR_IO_PENDING, "STATUS_PENDING"},
};

struct ErrorName {
  uint32_t error;
  std::string_view name;
};

// Holds every error kStatusTable can yield, plus the fallback ERROR_MR_MID_NOT_FOUND and
// ERROR_IO_INCOMPLETE, which no row there gives. An error newly used there needs a row here too,
// or its name comes back empty.
constexpr std::array kErrorNames = {
    ErrorName{ERROR_SUCCESS, "ERROR_SUCCESS"},
    ErrorName{ERROR_INVALID_FUNCTION, "ERROR_INVALID_FUNCTION"},
    ErrorName{ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND"},
    ErrorName{ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY"},
    ErrorName{ERROR_NOT_READY, "ERROR_NOT_READY"},
    ErrorName{ERROR_BAD_COMMAND, "ERROR_BAD_COMMAND"},
    ErrorName{ERROR_GEN_FAILURE, "ERROR_GEN_FAILURE"},
    ErrorName{ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER"},
    ErrorName{ERROR_INSUFFICIENT_BUFFER, "ERROR_INSUFFICIENT_BUFFER"},
    ErrorName{ERROR_MORE_DATA, "ERROR_MORE_DATA"},
    ErrorName{ERROR_MR_MID_NOT_FOUND, "ERROR_MR_MID_NOT_FOUND"},
    ErrorName{ERROR_OPERATION_ABORTED, "ERROR_OPERATION_ABORTED"},
    ErrorName{ERROR_IO_INCOMPLETE, "ERROR_IO_INCOMPLETE"},
    ErrorName{ERROR_IO_PENDING, "ERROR_IO_PENDING"},
    ErrorName{ERROR_NOT_FOUND, "ERROR_NOT_FOUND"},
    ErrorName{ERROR_NO_MATCH, "ERROR_NO_MATCH"},
    ErrorName{ERROR_NO_SYSTEM_RESOURCES, "ERROR_NO_SYSTEM_RESOURCES"},
    ErrorName{ERROR_DEVICE_REMOVED, "ERROR_DEVICE_REMOVED"},
};

}  // namespace

uint32_t win32ErrorFromNtStatus(NTSTATUS status) {
  for (const auto& row : kStatusTable) {
    if (row.status == status) return row.error;
  }
  // The fallback is 317, not zero, so an unlisted status is never taken for ERROR_SUCCESS.
  return ERROR_MR_MID_NOT_FOUND;
}

// The view points at a string literal, so it stays valid for the whole run.
std::string_view win32ErrorName(uint32_t error) {
  for (const auto& row : kErrorNames) {
    if (row.error == error) return row.name;
  }
  return {};
}

std::string_view ntStatusName(NTSTATUS status) {
  for (const auto& row : kStatusTable) {
    if (row.status == status) return row.statusName;
  }
  // An unlisted status still gets an error from win32ErrorFromNtStatus, but here only an empty
  // name.
  return {};
}

}  // namespace quillon
