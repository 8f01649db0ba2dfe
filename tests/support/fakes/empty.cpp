// Keeps the library non-empty until it has fakes of its own.
