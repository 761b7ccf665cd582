// A real OAuth 2.0 / OpenID Connect authorization server on loopback (the npm
// package oidc-provider, from the front end's dev dependencies) at the
// identity platform's paths, for a public client with PKCE (S256) required
// and refresh tokens on, with short-lived access tokens; and a stand-in for
// Graph's calendar view on the same host that accepts only a bearer token
// the server issued, that has not run out and whose grant still stands.
// The sign-in's user interaction (login and consent) completes by itself
// for the one test user. As at Microsoft, offline_access in the
// authorization request grants a refresh token without prompt=consent (the
// package's OpenID default drops the scope without it): the request's own
// scope is read where it arrives and the grant carries offline_access only
// when it was asked for.
import http from "node:http";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const { default: Provider } = await import(
  pathToFileURL(join(here, "..", "..", "..", "frontend", "node_modules", "oidc-provider", "lib", "index.js")).href);

const GRAPH = "https://graph.microsoft.com";
const CALENDAR_SCOPES = "User.Read Calendars.Read";
const USER = "ana";

export async function startOidcServer({ clientId, events, accessTokenSeconds = 3 }) {
  const server = http.createServer();
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const base = `http://127.0.0.1:${server.address().port}`;
  const provider = new Provider(base, {
    clients: [{
      client_id: clientId,
      application_type: "native",
      token_endpoint_auth_method: "none",
      grant_types: ["authorization_code", "refresh_token"],
      response_types: ["code"],
      // The address the app registration names; any port on the loopback host.
      redirect_uris: ["http://localhost/auth/callback"],
    }],
    routes: {
      authorization: "/common/oauth2/v2.0/authorize",
      token: "/common/oauth2/v2.0/token",
      revocation: "/common/oauth2/v2.0/revoke",
      jwks: "/common/discovery/v2.0/keys",
    },
    pkce: { required: () => true },
    scopes: ["openid", "offline_access"],
    issueRefreshToken: (ctx, client) =>
      client.grantTypeAllowed("refresh_token") && ctx.oidc.entities.Grant?.getOIDCScope().split(" ").includes("offline_access"),
    features: {
      devInteractions: { enabled: false },
      revocation: { enabled: true },
      resourceIndicators: {
        enabled: true,
        defaultResource: () => GRAPH,
        useGrantedResource: () => true,
        getResourceServerInfo: () => ({ scope: CALENDAR_SCOPES, accessTokenFormat: "opaque", accessTokenTTL: accessTokenSeconds }),
      },
    },
    ttl: { AccessToken: accessTokenSeconds, RefreshToken: 3600, AuthorizationCode: 60, Grant: 3600, Interaction: 600, Session: 3600 },
    interactions: { url: (_ctx, interaction) => `/interaction/${interaction.uid}` },
    findAccount: (_ctx, sub) => ({ accountId: sub, claims: () => ({ sub }) }),
    cookies: { keys: ["e2e-cookie-key"] },
  });
  provider.on("server_error", (_ctx, error) => console.error("oidc-provider:", error));

  const tokenRequests = [];
  const calendarRequests = [];
  const grants = new Set();
  // Whether the latest authorization request asked for offline_access.
  let askedOffline = false;
  const json = (res, status, value) => {
    res.writeHead(status, { "content-type": "application/json" });
    res.end(JSON.stringify(value));
  };
  // Login and consent of the test user, granting what was asked.
  const interact = async (req, res) => {
    const details = await provider.interactionDetails(req, res);
    const grant = new provider.Grant({ accountId: USER, clientId });
    const oidcScopes = details.params.scope.split(" ").filter((s) => s === "openid");
    if (askedOffline) oidcScopes.push("offline_access");
    if (oidcScopes.length) grant.addOIDCScope(oidcScopes.join(" "));
    grant.addResourceScope(GRAPH, CALENDAR_SCOPES);
    const grantId = await grant.save();
    grants.add(grantId);
    await provider.interactionFinished(req, res, { login: { accountId: USER }, consent: { grantId } }, { mergeWithLastSubmission: false });
  };
  // The calendar view: the token must be one the server issued for Graph's
  // calendar scope, still valid, of a grant that stands.
  const calendar = async (req, res) => {
    const bearer = /^Bearer (.+)$/.exec(req.headers.authorization ?? "")?.[1];
    const token = bearer ? await provider.AccessToken.find(bearer) : undefined;
    const grant = token ? await provider.Grant.find(token.grantId) : undefined;
    const ok = token && !token.isExpired && grant && token.aud === GRAPH && token.scope.split(" ").includes("Calendars.Read");
    calendarRequests.push({ accepted: Boolean(ok), expired: Boolean(token?.isExpired) });
    if (!ok) return json(res, 401, { error: { code: "InvalidAuthenticationToken", message: "Lifetime validation failed." } });
    json(res, 200, { value: events });
  };
  const callback = provider.callback();
  server.on("request", (req, res) => {
    const path = new URL(req.url, base).pathname;
    if (path.startsWith("/v1.0/me/calendarView")) return void calendar(req, res).catch((e) => json(res, 500, { error: String(e) }));
    if (path.startsWith("/interaction/")) return void interact(req, res).catch((e) => json(res, 500, { error: String(e) }));
    if (req.method === "GET" && path === "/common/oauth2/v2.0/authorize") {
      askedOffline = (new URL(req.url, base).searchParams.get("scope") ?? "").split(" ").includes("offline_access");
    }
    if (req.method === "POST" && path === "/common/oauth2/v2.0/token") {
      const chunks = [];
      req.on("data", (c) => chunks.push(c));
      req.on("end", () => tokenRequests.push(new URLSearchParams(Buffer.concat(chunks).toString("utf8"))));
    }
    callback(req, res);
  });

  return {
    base,
    tokenRequests,
    calendarRequests,
    /** Revokes every grant given so far, as an administrator would end the user's sign-ins. */
    revokeGrants: async () => {
      for (const id of grants) await (await provider.Grant.find(id))?.destroy();
    },
    close: () => new Promise((r) => server.close(r)),
  };
}

/**
 * The browser's part of a sign-in: follows the authorization URL through the
 * server's redirects (keeping its cookies) until one leads to the app's
 * redirect URI; answers that URL.
 */
export async function browse(authorize) {
  const redirect = authorize.searchParams.get("redirect_uri");
  const cookies = new Map();
  let url = authorize.toString();
  for (let hop = 0; hop < 10; hop += 1) {
    if (url.startsWith(redirect)) return url;
    const res = await fetch(url, { redirect: "manual", headers: { cookie: [...cookies].map(([k, v]) => `${k}=${v}`).join("; ") } });
    for (const set of res.headers.getSetCookie()) {
      const [pair] = set.split(";");
      const eq = pair.indexOf("=");
      cookies.set(pair.slice(0, eq), pair.slice(eq + 1));
    }
    const next = res.headers.get("location");
    if (!next) throw new Error(`the sign-in stopped at ${url}: HTTP ${res.status} ${await res.text()}`);
    url = new URL(next, url).toString();
  }
  throw new Error("the sign-in went through too many redirects");
}
