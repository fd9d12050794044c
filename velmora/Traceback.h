// The module's traceback entries. An exception that leaves one of the
// module's functions gets one entry "velmora.<name>" in file "velmora.py" at
// the line of the statement that failed; the lines below are those
// statements, as the module's functions would stand in that file.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace corvane::velmora {

constexpr const char* kTracebackFile = "velmora.py";

namespace line {
// load sequence
constexpr int kImportJson = 3;
constexpr int kImportAcsClient = 4;
constexpr int kImportDescribe = 5;
constexpr int kImportUpdate = 6;
constexpr int kImportAdd = 7;
constexpr int kDefAliAccessKey = 9;
constexpr int kDefGetDNSRecordId = 17;
constexpr int kDefUpdateDomainRecord = 31;
constexpr int kDefTarvex = 45;
constexpr int kDefFindDNSRecord = 57;
constexpr int kDefAddDomainRecord = 71;
constexpr int kDefRepairDomainRecord = 85;
constexpr int kDefSettleRecords = 97;
// AliAccessKey
constexpr int kAkCreate = 11;
constexpr int kAkExcept = 13;
constexpr int kAkFailText = 14;
// UpdateDomainRecord
constexpr int kUpdNewRequest = 33;
constexpr int kUpdAcceptFormat = 34;
constexpr int kUpdValue = 35;
constexpr int kUpdType = 36;
constexpr int kUpdRR = 37;
constexpr int kUpdRecordId = 38;
constexpr int kUpdSend = 39;
constexpr int kUpdSuccessText = 40;
constexpr int kUpdExcept = 41;
constexpr int kUpdFailText = 42;
// Tarvex (RepairDomainRecord: the same statements, 40 lines further down)
constexpr int kTvClient = 46;
constexpr int kTvClientCheck = 47;
constexpr int kTvLookup = 50;
constexpr int kTvLookupCheck = 51;
constexpr int kTvAdd = 53;
constexpr int kTvUpdate = 54;
constexpr int kRepairOffset = 40;
// AddDomainRecord
constexpr int kAddNewRequest = 73;
constexpr int kAddAcceptFormat = 74;
constexpr int kAddDomainName = 75;
constexpr int kAddRR = 76;
constexpr int kAddType = 77;
constexpr int kAddValue = 78;
constexpr int kAddSend = 79;
constexpr int kAddSuccessText = 80;
constexpr int kAddExcept = 81;
constexpr int kAddFailText = 82;
// SettleRecords
constexpr int kSrClient = 98;
constexpr int kSrClientCheck = 99;
constexpr int kSrListing = 101;
constexpr int kSrRecord = 103;
constexpr int kSrAdd = 104;
constexpr int kSrUpdate = 105;
constexpr int kSrReport = 106;
}  // namespace line

// The statements of a record lookup (GetDNSRecordId, FindDNSRecord).
struct LookupLines {
    int newRequest, acceptFormat, domainName, send, parse, records, compare, recordId, except,
        failText;
};
constexpr LookupLines kGetLines = {19, 20, 21, 22, 23, 24, 25, 26, 27, 28};
constexpr LookupLines kFindLines = {59, 60, 61, 62, 63, 64, 65, 66, 67, 68};

// Adds the module's traceback entry to the exception being raised.
inline void AddTraceback(const char* function, int lineno) {
    _PyTraceback_Add(function, kTracebackFile, lineno);
}

// Records the entry for an exception leaving the function and returns nullptr.
inline PyObject* Leave(const char* function, int lineno) {
    AddTraceback(function, lineno);
    return nullptr;
}

}  // namespace corvane::velmora
