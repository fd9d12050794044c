#pragma once

// One QApplication for the whole test program, made on first use (before any
// widget) and never destroyed, as widgets of static fixtures may outlive main.

#include <QApplication>

namespace corvane::testkit {

QApplication& TestApp();

}  // namespace corvane::testkit
