// Catalogue data for the page tests: a small game with streams, builds, a checkout and events.
export const ID_A = '0123456789abcdef0123456789abcdef';
export const ID_B = 'fedcba9876543210fedcba9876543210';
export const ID_C = 'aaaaaaaaaabbbbbbbbbbccccccccccdd';

export function sampleData(now = Math.floor(Date.now() / 1000)) {
  return {
    streams: [
      { name: 'live', platform: 'win64', build_id: ID_A, updated_at: now - 3600, description: 'What players run' },
      { name: 'nightly', platform: 'win64', build_id: ID_B, updated_at: now - 600, description: '' },
      { name: 'nightly', platform: 'linux', build_id: ID_C, updated_at: now - 700, description: '' },
    ],
    history: [],
    builds: [
      { id: ID_B, game: 'orbit', platform: 'win64', version: '1.4.0', rev: 'cl-1200', config: 'shipping', size: 2147483648, files: 1200, chunks: 900, uploaded_by: 'build.bot', created_at: now - 600, broken: false, note: '' },
      { id: ID_C, game: 'orbit', platform: 'linux', version: '1.4.0', rev: 'cl-1200', config: 'shipping', size: 2000000000, files: 1100, chunks: 850, uploaded_by: 'build.bot', created_at: now - 700, broken: false, note: '' },
      { id: ID_A, game: 'orbit', platform: 'win64', version: '1.3.2', rev: 'cl-1100', config: 'shipping', size: 2100000000, files: 1190, chunks: 880, uploaded_by: 'ada', created_at: now - 86400, broken: false, note: '' },
    ],
    targets: [
      { game: 'orbit', platform: 'win64', name: 'live', path: '/home/me/builds/orbit/win64/live', build_id: ID_A },
    ],
    events: [
      { at: now - 600, who: 'build.bot', action: 'push', game: 'orbit', detail: `pushed ${ID_B} (win64)` },
      { at: now - 3600, who: 'ada', action: 'stream', game: 'orbit', detail: `moved live to ${ID_A}` },
    ],
  };
}
