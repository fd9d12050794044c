// The module's functions, in the order the module binds them. Each takes the
// module as `self` and its arguments by position or by keyword.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace corvane::velmora {

// AliAccessKey(id, Secret, region): the API client, or the credential failure
// text when it cannot be created.
PyObject* AliAccessKey(PyObject* module, PyObject* args, PyObject* kwargs);

// GetDNSRecordId(setRR, client, DomainName): the id of the first record whose
// host record is setRR, None when the domain has none, or the lookup failure
// text.
PyObject* GetDNSRecordId(PyObject* module, PyObject* args, PyObject* kwargs);

// UpdateDomainRecord(client, Domain, NewIP, Type, setRR, RecordId): sets the
// record to the given host record, type and value; the success text or the
// update failure text.
PyObject* UpdateDomainRecord(PyObject* module, PyObject* args, PyObject* kwargs);

// Tarvex(A_ID, A_Secret, region_id, Domain, setRR, Type, NewIP): brings the
// record to NewIP; the success text (also when the record held it already)
// or the first failure text.
PyObject* Tarvex(PyObject* module, PyObject* args, PyObject* kwargs);

// FindDNSRecord(setRR, client, DomainName, Type): (RecordId, Value) of the
// first record with that host record and type, None when the domain has none,
// or the lookup failure text.
PyObject* FindDNSRecord(PyObject* module, PyObject* args, PyObject* kwargs);

// AddDomainRecord(client, Domain, NewIP, Type, setRR): adds a record of that
// host record, type and value to the domain, with the service's default TTL
// and line; the success text or the update failure text.
PyObject* AddDomainRecord(PyObject* module, PyObject* args, PyObject* kwargs);

// RepairDomainRecord(same seven arguments as Tarvex): what Tarvex does, but
// answers None when the record holds NewIP already.
PyObject* RepairDomainRecord(PyObject* module, PyObject* args, PyObject* kwargs);

// SettleRecords(A_ID, A_Secret, region_id, Domain, Records, Check=False): one
// result per record of Records, the domain's records listed once.
PyObject* SettleRecords(PyObject* module, PyObject* args, PyObject* kwargs);

}  // namespace corvane::velmora
