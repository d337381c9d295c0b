"""Development CA and server certificate, made with the openssl command-line tool."""

import os
import subprocess
import tempfile
from pathlib import Path

# One configuration for both certificates; each openssl call picks its section.
OPENSSL_CONFIG = """\
[req]
distinguished_name = dn
prompt = no

[dn]
CN = {cn}

[ca_ext]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash

[server_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1,IP:::1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid,issuer
"""

CA_DAYS = 3650
# Kept under the 825-day limit that some TLS stacks put on server certificates.
SERVER_DAYS = 800


class CertError(Exception):
    pass


def _openssl(*args):
    result = subprocess.run(["openssl", *args], capture_output=True, text=True)
    if result.returncode != 0:
        raise CertError(f"openssl {args[0]}: {result.stderr.strip()}")
    return result


def _config(workdir, cn):
    path = Path(workdir) / "openssl.cnf"
    path.write_text(OPENSSL_CONFIG.format(cn=cn))
    return str(path)


def _new_key(path):
    # Created private first, so the key is never readable by others, not even briefly.
    os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600))
    os.chmod(path, 0o600)
    _openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", str(path))


def _make_ca(ca_pem, ca_key):
    with tempfile.TemporaryDirectory() as work:
        cnf = _config(work, "Tarvel office development CA")
        _new_key(ca_key)
        _openssl("req", "-x509", "-new", "-config", cnf, "-extensions", "ca_ext",
                 "-key", str(ca_key), "-sha256", "-days", str(CA_DAYS), "-out", str(ca_pem))


def _make_server(ca_pem, ca_key, server_pem, server_key):
    with tempfile.TemporaryDirectory() as work:
        cnf = _config(work, "localhost")
        csr = Path(work) / "server.csr"
        _new_key(server_key)
        _openssl("req", "-new", "-config", cnf, "-key", str(server_key), "-out", str(csr))
        _openssl("x509", "-req", "-in", str(csr), "-CA", str(ca_pem), "-CAkey", str(ca_key),
                 "-set_serial", "0x" + os.urandom(16).hex(), "-sha256", "-days", str(SERVER_DAYS),
                 "-extfile", cnf, "-extensions", "server_ext", "-out", str(server_pem))


def _server_valid(ca_pem, server_pem, server_key):
    if not (server_pem.exists() and server_key.exists()):
        return False
    # Catches a certificate of another CA as well as an expired one.
    verify = subprocess.run(["openssl", "verify", "-purpose", "sslserver", "-CAfile", str(ca_pem), str(server_pem)],
                            capture_output=True)
    return verify.returncode == 0


def ensure_certificates(data_dir):
    """Returns (ca.pem, server.pem, server.key) in data_dir, making what is missing or no longer valid."""
    data_dir = Path(data_dir)
    ca_pem, ca_key = data_dir / "ca.pem", data_dir / "ca.key"
    server_pem, server_key = data_dir / "server.pem", data_dir / "server.key"
    if not (ca_pem.exists() and ca_key.exists()):
        _make_ca(ca_pem, ca_key)
    if not _server_valid(ca_pem, server_pem, server_key):
        _make_server(ca_pem, ca_key, server_pem, server_key)
    return ca_pem, server_pem, server_key
