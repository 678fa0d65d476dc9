// Catalog items for the page's tests: a directly delivered Photoshop plugin with a digest, named
// after its id, with `fields` changed.
export const catalogItem = (id, fields = {}) => ({
  id, name: `Name ${id}`, kind: 'plugin', format: 'zip_directory', host: 'photoshop', delivery: 'direct',
  version: '1.0.0', sha256: 'a'.repeat(64), size_bytes: 10, install_name: id, external_url: null,
  coming_soon: false, latest_manifest_url: null, latest_release: null,
  ...fields,
});
