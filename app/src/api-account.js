// Routes about people and the workspace: sign-in, profile, password, desk preferences,
// navigation, speaker names, settings and the runtime report.
import { HttpError, readJson, sendJson } from './http.js';
import { runtimeReport } from './runtime.js';

const NAV_ITEMS = [
  { id: 'transcriptions', label: 'Transcriptions', filter: 'all', icon: 'list' },
  { id: 'memos', label: 'Voice memos', filter: 'audio', icon: 'mic' },
  { id: 'video', label: 'Video', filter: 'video', icon: 'video' },
  { id: 'trash', label: 'Trash', filter: 'trash', icon: 'trash' },
];

export function accountRoutes({ db, auth, users, settings, jobs, config, port }) {
  const meOf = ({ user, loopback }) => ({
    handle: user.handle,
    role: user.role,
    displayName: user.display_name,
    email: user.email,
    title: user.title,
    bio: user.bio,
    orgName: settings.orgName(),
    loopback,
  });

  const deskSettings = () => ({
    ...settings.read(),
    people: users.all().map((user) => ({
      display_name: user.display_name,
      handle: user.handle,
      role: user.role,
      email: user.email || null,
    })),
  });

  return [
    ['POST', '/api/login', 'none', async ({ req, res }) => {
      const { handle, password } = await readJson(req);
      const { user, cookie } = await auth.signIn(handle, password, res);
      sendJson(res, 200, meOf({ user, loopback: false }), { 'Set-Cookie': cookie });
    }],
    // Ends the session the request presents, if any; signing out twice is no error.
    ['POST', '/api/logout', 'none', ({ req, res }) => {
      sendJson(res, 200, { ok: true }, { 'Set-Cookie': auth.signOut(req) });
    }],
    ['GET', '/api/me', 'user', ({ res, caller }) => sendJson(res, 200, meOf(caller))],
    ['PATCH', '/api/me', 'user', async ({ req, res, caller }) => {
      const patch = await readJson(req);
      if ('orgName' in patch && caller.user.role !== 'owner') {
        throw new HttpError(403, 'Only the owner can rename the organization.');
      }
      const user = db.transaction(() => {
        if ('orgName' in patch) settings.setOrgName(patch.orgName);
        return users.updateProfile(caller.user, patch);
      })();
      sendJson(res, 200, meOf({ ...caller, user }));
    }],
    ['POST', '/api/password', 'user', async ({ req, res, caller }) => {
      const { password } = await readJson(req);
      await users.setPassword(caller.user, password);
      auth.endOtherSessions(caller);
      sendJson(res, 200, { ok: true });
    }],
    ['GET', '/api/desk', 'user', ({ res }) => sendJson(res, 200, { export: settings.read().export })],
    ['GET', '/api/nav', 'user', ({ res }) => sendJson(res, 200, { items: NAV_ITEMS })],
    ['GET', '/api/speakers', 'user', ({ res }) => {
      const { speakers } = settings.read();
      sendJson(res, 200, {
        generics: speakers.generic_labels,
        prints: speakers.prints.map(({ name }) => ({ name })),
        book: jobs.speakerNames().map((name) => ({ name })),
      });
    }],
    ['GET', '/api/settings', 'owner', ({ res }) => sendJson(res, 200, deskSettings())],
    ['PATCH', '/api/settings', 'owner', async ({ req, res }) => {
      settings.patch(await readJson(req));
      sendJson(res, 200, deskSettings());
    }],
    ['GET', '/api/runtime', 'user', ({ res }) => sendJson(res, 200, runtimeReport(config, port()))],
  ];
}
