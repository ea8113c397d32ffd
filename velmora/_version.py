# The one place the version is written; the build reads it for the package
# metadata (pyproject.toml, tool.scikit-build.metadata.version).
__version__ = "0.1.0"
