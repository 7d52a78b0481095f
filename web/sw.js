// Keeps the page's own files, so that once it has been loaded it also opens
// and works without a network. Nothing else is fetched: the page uses no
// file from elsewhere.
const CACHE = 'vazezav-page-1';
const FILES = [
  './', 'index.html', 'app/style.css', 'app/main.js', 'app/spectrum.js', 'app/clean-worker.js',
  'lib/index.js', 'lib/checks.js', 'lib/engine-calls.js', 'lib/engine.js', 'lib/profile.js', 'lib/wav.js', 'lib/worklet.js',
];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) => Promise.all(names.filter((name) => name !== CACHE).map((name) => caches.delete(name))))
      .then(() => self.clients.claim()),
  );
});

// The network first, so that a rebuilt engine is picked up; the kept copy when it fails.
self.addEventListener('fetch', (event) => {
  if (event.request.method !== 'GET' || new URL(event.request.url).origin !== self.location.origin) return;
  event.respondWith(
    fetch(event.request)
      .then((response) => {
        if (response.ok) {
          const copy = response.clone();
          caches.open(CACHE).then((cache) => cache.put(event.request, copy));
        }
        return response;
      })
      .catch(() => caches.match(event.request, { ignoreSearch: true }).then((kept) => kept ?? Response.error())),
  );
});
