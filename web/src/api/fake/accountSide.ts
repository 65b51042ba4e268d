// The notes server's account, session, two-factor, user and sharing answers as the fake host
// gives them: state in memory, the server's English error texts.
import { isLocalId } from '../constants'
import type { Account, Grant, Invitation, Person, ServerSession } from '../types'
import type { FakeAccount, FakeHost, Handler } from './host'
import { percentDecode } from './decode'
import { blankNode } from './nodes'

interface SharedNode {
  invitation: Invitation
  name: string
  role: number
  owner: string
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/

export class FakeAccountSide {
  /** The code an authenticator would show for a secret being set up. */
  totpCode = '123456'
  readonly backupCodes = ['a1b2-c3d4', 'e5f6-g7h8', 'j9k0-m1n2', 'p3q4-r5s6']
  sessions: ServerSession[] = [
    {
      id: 's-this',
      ip: '192.168.1.5',
      user_agent: 'Velmar/1.8.0 (Linux)',
      location: 'Unknown',
      logged_in: 1_700_000_000,
      last_used: Math.floor(Date.now() / 1000),
      current: true,
    },
    {
      id: 's-phone',
      ip: '8.8.8.8',
      user_agent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36 Edg/120.0',
      location: 'Berlin',
      logged_in: 1_700_000_000,
      last_used: 1_700_000_000,
      current: false,
    },
  ]
  /** The bytes of the last uploaded photo, as the server got them. */
  avatarUpload: { bytes: Uint8Array; name: string; mime: string } | null = null
  readonly grants: Grant[] = []
  readonly invitations: SharedNode[] = []
  /** Nodes joined by code, put into the joiner's database by the next sync. */
  private arriving: SharedNode[] = []
  private pendingSecret: string | null = null
  private nextId = 1

  constructor(private readonly fake: FakeHost) {}

  private id(prefix: string): string {
    return `${prefix}-${this.nextId++}`
  }

  private account(id: unknown): FakeAccount {
    const wanted = typeof id === 'string' && id ? id : this.fake.current().user.id
    const account = this.fake.accounts.find((a) => a.id === wanted)
    if (!account) throw 'server returned 404: user not found'
    return account
  }

  private server(): void {
    if (this.fake.current().local) throw 'the local storage has no server account'
  }

  record(a: FakeAccount): Account {
    return {
      id: a.id,
      username: a.username,
      firstname: a.firstname ?? '',
      lastname: a.lastname ?? '',
      email: a.email ?? '',
      avatar: a.avatar ?? '',
      role: a.role ?? 0,
      kind: 0,
      totp_enabled: !!a.totp,
      totp_forced: !!a.totpForced,
      created: a.created ?? 0,
    }
  }

  private person(a: FakeAccount): Person {
    return { id: a.id, username: a.username, avatar: a.avatar ?? '' }
  }

  private admin(): void {
    if ((this.account(null).role ?? 0) !== 2) throw 'server returned 403: forbidden'
  }

  /** Puts the nodes joined since the last sync into the current database. */
  /** Puts the joined nodes into the database as a sync pulls them; answers how many came. */
  deliverJoined(): number {
    const s = this.fake.session
    if (!s || s.local) return 0
    const arrived = this.arriving.splice(0)
    for (const shared of arrived) {
      const ts = s.db.now()
      s.db.put(
        blankNode({
          id: shared.invitation.node_id,
          name: shared.name,
          role: shared.role as never,
          user_id: shared.owner,
          created_timestamp: ts,
          updated_timestamp: ts,
          base_ts: ts,
          dirty: false,
          shared_level: shared.invitation.level,
        }),
      )
    }
    return arrived.length
  }

  handlers(): Record<string, Handler> {
    const nodeOf = (id: string) => {
      const node = this.fake.db.get(id)
      if (!node) throw 'server returned 404: node not found'
      if (isLocalId(id)) throw 'the node is not on the server yet'
      return node
    }
    return {
      account_get: ({ id }) => {
        this.server()
        return this.record(this.account(id))
      },
      account_update: ({ id, edit }) => {
        this.server()
        const a = this.account(id)
        if (a.id !== this.fake.current().user.id) this.admin()
        if (typeof edit.email === 'string' && edit.email && !EMAIL.test(edit.email))
          throw "server returned 400: Key: 'User.Email' Error:Field validation for 'Email' failed on the 'email' tag"
        for (const key of ['firstname', 'lastname', 'email', 'avatar'] as const) if (typeof edit[key] === 'string') a[key] = edit[key]
        // an answer without the role (0), which the page must not take as a demotion
        return { ...this.record(a), role: 0 }
      },
      account_password: ({ id, currentPassword, newPassword }) => {
        const a = this.account(id)
        const own = a.id === this.fake.current().user.id
        if (own && !currentPassword) throw 'server returned 400: current password is required'
        if (own && currentPassword !== a.password) throw 'server returned 400: current password is incorrect'
        if (!own) this.admin()
        if (newPassword.length < 4 || newPassword.length > 50) throw "server returned 400: Field validation for 'Password' failed"
        a.password = newPassword
        return null
      },
      account_set_avatar: (_, ctx) => {
        const a = this.account(ctx.header('x-id'))
        if (!ctx.body?.length) throw 'expected the picture as raw bytes'
        const name = percentDecode(ctx.header('x-name') ?? '')
        this.avatarUpload = { bytes: ctx.body.slice(), name, mime: ctx.header('x-mime') ?? '' }
        a.avatar = `${this.id('avatar')}-${name}`
        return this.record(a)
      },
      account_clear_avatar: ({ id }) => {
        const a = this.account(id)
        a.avatar = ''
        return this.record(a)
      },
      account_sessions: () => {
        this.server()
        return this.sessions
      },
      account_close_session: ({ id }) => {
        this.sessions = this.sessions.filter((s) => s.id !== id)
        return null
      },
      account_logout_everywhere: () => {
        this.sessions = []
        return null
      },
      totp_request: () => {
        const a = this.account(null)
        this.pendingSecret = 'JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP'
        return { secret: this.pendingSecret, qr_code_url: `otpauth://totp/Velmar:${a.username}?secret=${this.pendingSecret}&issuer=Velmar` }
      },
      totp_confirm: ({ secret, code }) => {
        if (!this.pendingSecret || secret !== this.pendingSecret) throw 'server returned 400: no totp set-up in progress'
        if (code !== this.totpCode) throw 'server returned 400: invalid totp code'
        this.account(null).totp = code
        this.pendingSecret = null
        return this.backupCodes
      },
      totp_disable: ({ code }) => {
        const a = this.account(null)
        if (!a.totp) throw 'server returned 400: totp is not enabled'
        if (code !== a.totp) throw 'server returned 400: invalid totp code'
        a.totp = undefined
        return null
      },
      users_list: () => {
        this.admin()
        return [...this.fake.accounts].sort((x, y) => (x.username < y.username ? -1 : 1)).map((a) => this.record(a))
      },
      users_create: ({ user }) => {
        this.admin()
        if (this.fake.accounts.some((a) => a.username === user.username)) throw 'server returned 400: username already exists'
        const a: FakeAccount = {
          id: this.id('u'),
          username: user.username,
          password: user.password,
          email: user.email,
          firstname: user.firstname,
          lastname: user.lastname,
          created: 1_700_000_000,
        }
        this.fake.accounts.push(a)
        return this.record(a)
      },
      users_delete: ({ id }) => {
        const a = this.account(id)
        if (a.id !== this.fake.current().user.id) this.admin()
        this.fake.accounts.splice(this.fake.accounts.indexOf(a), 1)
        return null
      },

      share_people: ({ query }) => {
        const q = String(query).toLowerCase()
        const me = this.fake.current().user.id
        return this.fake.accounts
          .filter((a) => a.id !== me && (a.username.toLowerCase().includes(q) || (a.email ?? '').toLowerCase() === q))
          .map((a) => this.person(a))
      },
      share_person: ({ id }) => {
        const a = this.fake.accounts.find((x) => x.id === id)
        if (!a) throw 'server returned 404: user not found'
        return this.person(a)
      },
      share_grants: ({ node }) => {
        nodeOf(node)
        return this.grants.filter((g) => g.node_id === node)
      },
      share_grant: ({ node, user, level }) => {
        nodeOf(node)
        if (this.grants.some((g) => g.node_id === node && g.user_id === user)) throw 'server returned 409: user already has access'
        const grant: Grant = { id: this.id('g'), node_id: node, user_id: user, level, created: this.fake.db.now() }
        this.grants.push(grant)
        return grant
      },
      share_set_level: ({ node, grant, level }) => {
        const g = this.grants.find((x) => x.id === grant && x.node_id === node)
        if (!g) throw 'server returned 404: grant not found'
        if (![1, 2, 3].includes(level)) throw 'server returned 400: invalid permission level'
        g.level = level
        return null
      },
      share_revoke: ({ node, grant }) => {
        const at = this.grants.findIndex((x) => x.id === grant && x.node_id === node)
        if (at < 0) throw 'server returned 404: grant not found'
        this.grants.splice(at, 1)
        return null
      },
      share_invitations: ({ node }) => {
        nodeOf(node)
        return this.invitations.filter((i) => i.invitation.node_id === node).map((i) => i.invitation)
      },
      share_invite: ({ node, level }) => {
        const n = nodeOf(node)
        const code = `CODE${String(this.nextId).padStart(2, '0')}`
        const invitation: Invitation = { id: this.id('i'), node_id: node, code, level, created: this.fake.db.now() }
        this.invitations.push({ invitation, name: n.name, role: n.role, owner: n.user_id })
        return invitation
      },
      share_delete_invitation: ({ node, invitation }) => {
        const at = this.invitations.findIndex((i) => i.invitation.id === invitation && i.invitation.node_id === node)
        if (at < 0) throw 'server returned 404: invitation not found'
        this.invitations.splice(at, 1)
        return null
      },
      share_join: ({ code }) => {
        this.server()
        const shared = this.invitations.find((i) => i.invitation.code === code)
        if (!shared) throw 'server returned 404: invitation not found'
        this.arriving.push(shared)
        return { node_id: shared.invitation.node_id, name: shared.name, level: shared.invitation.level }
      },
    }
  }
}
