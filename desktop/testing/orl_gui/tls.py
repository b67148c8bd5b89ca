"""A throw-away certificate authority and a localhost server certificate, made with the openssl
command-line tool, and a CA bundle (the system bundle plus the test CA) to mount over the
system's."""

import os
import subprocess

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


class test_pki:
    """Files in `directory`: ca.crt, ca.key, server.crt, server.key (for localhost, 127.0.0.1 and
    ::1) and bundle.crt (system bundle + test CA)."""

    def __init__(self, directory, hosts=("localhost",), addresses=("127.0.0.1", "::1")):
        self.directory = directory
        os.makedirs(directory, exist_ok=True)
        d = directory
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        _openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.crt", "-days", "30",
                 "-subj", "/CN=Orlendis Test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
        _openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr",
                 "-subj", f"/CN={hosts[0]}", cwd=d)
        names = [f"DNS:{h}" for h in hosts] + [f"IP:{a}" for a in addresses]
        with open(os.path.join(d, "server.ext"), "w") as f:
            f.write("basicConstraints=critical,CA:FALSE\n"
                    "keyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=serverAuth\n"
                    f"subjectAltName={','.join(names)}\n")
        _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                 "-set_serial", str(int.from_bytes(os.urandom(8), "big")), "-days", "30",
                 "-extfile", "server.ext", "-out", "server.crt", cwd=d)
        with open(os.path.join(d, "bundle.crt"), "wb") as out:
            with open(SYSTEM_BUNDLE, "rb") as system:
                out.write(system.read())
            out.write(b"\n")
            with open(os.path.join(d, "ca.crt"), "rb") as ca:
                out.write(ca.read())

    @property
    def ca_cert(self):
        return os.path.join(self.directory, "ca.crt")

    @property
    def server_cert(self):
        return os.path.join(self.directory, "server.crt")

    @property
    def server_key(self):
        return os.path.join(self.directory, "server.key")

    @property
    def bundle(self):
        return os.path.join(self.directory, "bundle.crt")
