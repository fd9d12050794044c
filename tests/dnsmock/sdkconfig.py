"""Points the Alibaba Cloud SDK at the mock, through the SDK's own settings only:
the endpoint of the DNS product for given regions (the SDK's region provider)
and the CA bundle the SDK verifies the peer against (ALIBABA_CLOUD_CA_BUNDLE).
Certificate checks stay on: the SDK trusts the test CA instead of its own.

write_startup_file() puts the same configuration into a sitecustomize.py in the
packages folder of a *test copy* of the program's folder, so that the embedded
interpreter applies it when it starts. The program's own folder never holds it.
"""

from __future__ import annotations

import inspect
import os
from typing import Iterable

DEFAULT_REGIONS = ("cn-hangzhou",)
STARTUP_FILE_NAME = "sitecustomize.py"


def configure_sdk(endpoint, ca_file, regions=("cn-hangzhou",)):
    """endpoint: "127.0.0.1:PORT" of the mock; ca_file: the CA that signed its certificate."""
    import os as _os
    from aliyunsdkcore.profile import region_provider

    _os.environ["ALIBABA_CLOUD_CA_BUNDLE"] = ca_file
    for region in regions:
        region_provider.modify_point("Alidns", region, endpoint)


def reset_sdk() -> None:
    """Undoes configure_sdk() inside one process (tests that share the SDK)."""
    from aliyunsdkcore.endpoint.default_endpoint_resolver import DefaultEndpointResolver

    DefaultEndpointResolver.predefined_endpoint_resolver.reset()
    os.environ.pop("ALIBABA_CLOUD_CA_BUNDLE", None)


def startup_file_text(endpoint: str, ca_file: str,
                      regions: Iterable[str] = DEFAULT_REGIONS) -> str:
    return ("# Test-only start-up file: points the Alibaba Cloud SDK at the local DNS API mock.\n"
            + inspect.getsource(configure_sdk)
            + f"\n\nconfigure_sdk({endpoint!r}, {os.path.abspath(ca_file)!r}, "
              f"{tuple(regions)!r})\n")


def write_startup_file(packages_dir: str, port: int, ca_file: str,
                       regions: Iterable[str] = DEFAULT_REGIONS) -> str:
    """Writes sitecustomize.py into `packages_dir` (Profiles/packages of a test copy of
    the program's folder) for the mock on 127.0.0.1:`port`; returns its path."""
    path = os.path.join(packages_dir, STARTUP_FILE_NAME)
    text = startup_file_text(f"127.0.0.1:{int(port)}", ca_file, regions)
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as handle:
        handle.write(text)
    os.replace(temporary, path)
    return path
