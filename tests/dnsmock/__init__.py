"""A local mock of the Alibaba Cloud DNS API for tests (see server.py), the
SDK configuration that points the SDK at it (sdkconfig.py) and a small client of
its control paths for tests that run it as a process (control.py)."""

from .server import DnsMock, ApiError, Call, percent_encode, sign, string_to_sign
from .sdkconfig import configure_sdk, write_startup_file

__all__ = ["DnsMock", "ApiError", "Call", "percent_encode", "sign", "string_to_sign",
           "configure_sdk", "write_startup_file"]
