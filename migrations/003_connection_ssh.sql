-- A connection's SSH settings as JSON (SSH host, login method, key file
-- path, jump hosts, whether the SSH config is read): never a password or a
-- passphrase, which live in the credential store. '' for none.
ALTER TABLE connections ADD COLUMN ssh TEXT NOT NULL DEFAULT '';
