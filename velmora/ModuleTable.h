// The module as it would stand in velmora.py: its imports, then its
// functions, each with the lines of its statements. Every traceback entry
// the module writes names one of these lines (Traceback.h), so the table is
// the one place they are written down.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <string_view>

#include "velmora/Functions.h"

namespace corvane::velmora {

using ModuleFunction = PyObject* (*)(PyObject* module, PyObject* args, PyObject* kwargs);

// One function of the module: its traceback entry "velmora.<name>", the C++
// function that runs it, and the line of its `def`, where an argument error
// is reported.
struct FunctionEntry {
    const char* entry;
    ModuleFunction function;
    int definition;

    static constexpr std::string_view kPrefix = "velmora.";
    // The name it is bound under in the module's namespace.
    constexpr const char* Name() const { return entry + kPrefix.size(); }
};

// AliAccessKey: the client's creation and its except clause.
struct AccessKeyLines {
    int create, except, failText;
};

// A record lookup (GetDNSRecordId, FindDNSRecord; SettleRecords' listing
// stands on one line).
struct LookupLines {
    int newRequest, acceptFormat, domainName, send, parse, records, compare, recordId, except,
        failText;
};

// A record change (UpdateDomainRecord, AddDomainRecord): the request, its
// four setters in the order they are called, the send and the texts.
struct ChangeLines {
    int newRequest, acceptFormat;
    std::array<int, 4> fields;
    int send, successText, except, failText;
};

// Tarvex and RepairDomainRecord: the calls of the steps and their checks.
struct EntryLines {
    int client, clientCheck, lookup, lookupCheck, add, update;
};

// SettleRecords.
struct SettleLines {
    int client, clientCheck, listing, record, add, update, report;
};

template <typename Lines>
struct Step {
    FunctionEntry function;
    Lines lines;
};

namespace steps {
inline constexpr Step<AccessKeyLines> kAliAccessKey = {{"velmora.AliAccessKey", AliAccessKey, 9},
                                                       {11, 13, 14}};
inline constexpr Step<LookupLines> kGetDNSRecordId = {
    {"velmora.GetDNSRecordId", GetDNSRecordId, 17}, {19, 20, 21, 22, 23, 24, 25, 26, 27, 28}};
inline constexpr Step<ChangeLines> kUpdateDomainRecord = {
    {"velmora.UpdateDomainRecord", UpdateDomainRecord, 31},
    {33, 34, {35, 36, 37, 38}, 39, 40, 41, 42}};
inline constexpr Step<EntryLines> kTarvex = {{"velmora.Tarvex", Tarvex, 45},
                                             {46, 47, 50, 51, 53, 54}};
inline constexpr Step<LookupLines> kFindDNSRecord = {{"velmora.FindDNSRecord", FindDNSRecord, 57},
                                                     {59, 60, 61, 62, 63, 64, 65, 66, 67, 68}};
inline constexpr Step<ChangeLines> kAddDomainRecord = {
    {"velmora.AddDomainRecord", AddDomainRecord, 71}, {73, 74, {75, 76, 77, 78}, 79, 80, 81, 82}};
// Tarvex's statements, 40 lines further down.
inline constexpr Step<EntryLines> kRepairDomainRecord = {
    {"velmora.RepairDomainRecord", RepairDomainRecord, 85}, {86, 87, 90, 91, 93, 94}};
inline constexpr Step<SettleLines> kSettleRecords = {{"velmora.SettleRecords", SettleRecords, 97},
                                                     {98, 99, 101, 103, 104, 105, 106}};
}  // namespace steps

// The functions in the order the module binds them (and they stand in the file).
inline constexpr std::array<const FunctionEntry*, 8> kFunctions = {
    &steps::kAliAccessKey.function,       &steps::kGetDNSRecordId.function,
    &steps::kUpdateDomainRecord.function, &steps::kTarvex.function,
    &steps::kFindDNSRecord.function,      &steps::kAddDomainRecord.function,
    &steps::kRepairDomainRecord.function, &steps::kSettleRecords.function,
};

// The imports, run in this order before the functions are bound: `import
// <name>` when `from` is null, else `from <from> import <name>`.
struct Import {
    const char* from;
    const char* name;
    int line;
};
inline constexpr std::array<Import, 5> kImports = {{
    {nullptr, "json", 3},
    {"aliyunsdkcore.client", "AcsClient", 4},
    {"aliyunsdkalidns.request.v20150109.DescribeDomainRecordsRequest",
     "DescribeDomainRecordsRequest", 5},
    {"aliyunsdkalidns.request.v20150109.UpdateDomainRecordRequest", "UpdateDomainRecordRequest", 6},
    {"aliyunsdkalidns.request.v20150109.AddDomainRecordRequest", "AddDomainRecordRequest", 7},
}};

namespace detail {
// The file reads top to bottom: each entry's name carries the module's
// prefix, and the imports and definitions stand in increasing line order.
constexpr bool InFileOrder() {
    int last = 0;
    for (const Import& i : kImports) {
        if (i.line <= last) return false;
        last = i.line;
    }
    for (const FunctionEntry* f : kFunctions) {
        if (std::string_view(f->entry).substr(0, FunctionEntry::kPrefix.size()) !=
                FunctionEntry::kPrefix ||
            f->definition <= last) {
            return false;
        }
        last = f->definition;
    }
    return true;
}
static_assert(InFileOrder());
}  // namespace detail

}  // namespace corvane::velmora
