// Sharing between two accounts in the desktop window, each in its own window and data folders,
// against the notes-server double: anna grants boris a folder through the share dialog and gives
// him an invitation code for another; boris joins by the code in the join dialog, finds both
// folders after the sync, and his edit reaches anna; lowered to reading, his note takes no typing.
import { type ChildProcess } from 'node:child_process'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { isLocalId } from '../../src/api/constants'
import {
  hostAllowsAutomation,
  inPage,
  LONG,
  makeHome,
  ownBus,
  screenshot,
  signIn,
  startApp,
  startNotesServer,
  syncUntilSent,
  WEB,
  type App,
  type Home,
  type NotesServer,
  type Window,
} from './harness'

const E2E = join(WEB, 'dist-e2e')
// The secret anna's authenticator app was given.
const SECRET = 'JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP'
const dialog = (window: Window, label: string) => window.$(`[role=dialog][aria-label="${label}"]`)
const menuItem = (window: Window, text: string) => window.$(`//button[@role="menuitem"][normalize-space()="${text}"]`)
const textShown = (window: Window, text: string) => window.$(`//*[contains(text(), "${text}")]`)
const row = (window: Window, id: string) => window.$(`[data-node-id="${id}"]`)

/** What the page's store says, read beside the page. */
async function store<T>(window: Window, expression: string): Promise<T> {
  return inPage<T>(window, `const { app } = window.__velmar.stores; return ${expression}`)
}

/** Opens the share dialog of a node from its row's context menu in the tree. */
async function openShare(window: Window, id: string, name: string) {
  const item = await row(window, id)
  await item.waitForDisplayed(LONG)
  await item.click({ button: 'right' })
  await (await menuItem(window, 'Поделиться…')).click()
  const shown = await dialog(window, `Поделиться: ${name}`)
  await shown.waitForDisplayed(LONG)
  // The lists have loaded once the search field shows.
  await (await shown.$('input[aria-label="Найти человека"]')).waitForDisplayed(LONG)
  return shown
}

describe.runIf(hostAllowsAutomation())('sharing between two accounts in the desktop window', () => {
  let server: NotesServer
  const homes: Home[] = []
  const apps: App[] = []
  let bus: ChildProcess | null = null

  beforeAll(async () => {
    server = await startNotesServer([`anna:pw:${SECRET}`, 'boris:pw'])
    for (let i = 0; i < 2; i++) homes.push(await makeHome())
    bus = await ownBus(homes[1])
    apps.push(await startApp(homes[0], { assets: E2E }))
  })
  afterAll(async () => {
    for (const app of apps) await app.close()
    bus?.kill()
    for (const home of homes) await home.remove()
    await server?.stop()
  })

  it('grants a folder in the share dialog, joins another by its code, and carries an edit back', async () => {
    const anna = apps[0].window
    await anna.setTimeout({ script: 120_000 })
    await signIn(anna, server.url, 'anna', 'pw', SECRET)

    // Two folders with a note each, sent to the server: their ids are the server's then.
    await inPage(
      anna,
      `const v = window.__velmar
      const team = await v.api.createNode({ name: 'Команда', role: 1, parent_id: null })
      const granted = await v.api.createNode({ name: 'Общая папка', role: 2, parent_id: team.id })
      await v.api.createNode({ name: 'План', role: 3, parent_id: granted.id, content: 'Первый пункт' })
      const invited = await v.api.createNode({ name: 'Черновики', role: 2, parent_id: team.id })
      await v.api.createNode({ name: 'Черновик', role: 3, parent_id: invited.id, content: 'Набросок' })`,
    )
    await syncUntilSent(anna)
    const ids = await store<Record<string, string>>(anna, 'Object.fromEntries(app.appStore.nodes.map((n) => [n.name, n.id]))')
    for (const name of ['Общая папка', 'План', 'Черновики', 'Черновик']) expect(isLocalId(ids[name]), name).toBe(false)

    // The grant: a level for new people, three letters of the name, "Дать доступ".
    let share = await openShare(anna, ids['Общая папка'], 'Общая папка')
    expect(await share.getText()).toContain('Пока доступ есть только у вас.')
    await (await share.$('select[aria-label="Уровень доступа для нового человека"]')).selectByVisibleText('Редактирование')
    await (await share.$('input[aria-label="Найти человека"]')).setValue('bor')
    const give = await share.$('//li[span[normalize-space()="boris"]]//button[normalize-space()="Дать доступ"]')
    await give.waitForDisplayed(LONG)
    await give.click()
    const level = await share.$('select[aria-label="Уровень доступа: boris"]')
    await level.waitForDisplayed(LONG)
    expect(await level.getValue()).toBe('2')
    await (await textShown(anna, '«boris» получил доступ')).waitForDisplayed(LONG)
    expect(await share.getText()).not.toContain('Пока доступ есть только у вас.')
    expect(await (await share.$('input[aria-label="Найти человека"]')).getValue()).toBe('')
    await screenshot(anna, 'share-dialog-grant')
    await anna.keys('Escape')
    await share.waitForExist({ ...LONG, reverse: true })

    // The invitation: a code with the editor's level for the other folder.
    share = await openShare(anna, ids['Черновики'], 'Черновики')
    await (await share.$('select[aria-label="Уровень доступа по приглашению"]')).selectByVisibleText('Редактирование')
    await (await share.$('button=Создать код')).click()
    const codeBox = await share.$('code.code')
    await codeBox.waitForDisplayed(LONG)
    const code = await codeBox.getText()
    expect(code).toMatch(/^\S{4,}$/)
    expect(await share.getText()).toContain('Редактирование ·')
    await screenshot(anna, 'share-dialog-invitation')
    await anna.keys('Escape')

    // boris: the granted folder comes with his first sync; the other one by the code. His window
    // opens only now, so that it covers none of anna's screenshots.
    apps.push(await startApp(homes[1], { assets: E2E }))
    const boris = apps[1].window
    await boris.setTimeout({ script: 120_000 })
    await signIn(boris, server.url, 'boris', 'pw')
    await boris.waitUntil(
      async () => {
        await inPage(boris, `await window.__velmar.stores.app.runSync()`)
        return (await row(boris, ids['Общая папка'])).isExisting()
      },
      { ...LONG, timeoutMsg: 'the granted folder never reached boris' },
    )
    expect(await (await row(boris, ids['Черновики'])).isExisting()).toBe(false)
    await (await boris.$('button.status')).click()
    await (await menuItem(boris, 'Войти по приглашению…')).click()
    const joinDialog = await dialog(boris, 'Войти по приглашению')
    await joinDialog.waitForDisplayed(LONG)
    const submit = await joinDialog.$('button=Получить доступ')
    expect(await submit.isEnabled()).toBe(false)
    // Typed as a person pastes it: in lower case with blanks around.
    await (await joinDialog.$('input[aria-label="Код приглашения"]')).setValue(`  ${code.toLowerCase()} `)
    await submit.click()
    await joinDialog.waitForExist({ ...LONG, reverse: true })
    await (await textShown(boris, 'Доступ получен: «Черновики» (редактирование)')).waitForDisplayed(LONG)
    // The join's own sync brings the folder, which is then the selected node.
    await boris.waitUntil(async () => (await store<string | null>(boris, 'app.appStore.selectedId')) === ids['Черновики'], {
      ...LONG,
      timeoutMsg: 'the joined folder was not selected',
    })
    for (const name of ['Общая папка', 'План', 'Черновики', 'Черновик']) await (await row(boris, ids[name])).waitForDisplayed(LONG)
    await screenshot(boris, 'join-tree')

    // boris may edit: his change of the note reaches anna at her next sync.
    await inPage(boris, `await window.__velmar.api.updateNode(args[0], { content: 'Набросок, поправил Борис' })`, ids['Черновик'])
    await syncUntilSent(boris)
    await inPage(
      anna,
      `await syncUntil(async () => (await window.__velmar.api.getNode(args[0])).content === 'Набросок, поправил Борис', "boris's edit")`,
      ids['Черновик'],
    )
    // anna's dialog lists him among the people of the joined folder.
    share = await openShare(anna, ids['Черновики'], 'Черновики')
    const borisLevel = await share.$('select[aria-label="Уровень доступа: boris"]')
    expect(await borisLevel.getValue()).toBe('2')

    // anna lowers him to reading: after his next sync the note is marked so and takes no typing.
    await borisLevel.selectByVisibleText('Просмотр')
    await anna.waitUntil(
      async () => (await inPage<Array<{ level: number }>>(anna, `return await window.__velmar.api.shareGrants(args[0])`, ids['Черновики']))[0]?.level === 1,
      { ...LONG, timeoutMsg: 'the level was not lowered' },
    )
    await boris.waitUntil(
      async () => {
        await inPage(boris, `await window.__velmar.stores.app.runSync()`)
        const level = `return window.__velmar.stores.app.nodeById(args[0])?.shared_level ?? null`
        return (await inPage<number | null>(boris, level, ids['Черновик'])) === 1
      },
      { ...LONG, timeoutMsg: 'the lowered level never reached boris' },
    )
    await (await row(boris, ids['Черновик'])).click()
    const pane = await boris.$('section.pane')
    await (await pane.$('//header//span[contains(@class, "level")][normalize-space()="Просмотр"]')).waitForDisplayed(LONG)
    await (await textShown(boris, 'Открыто вам только для просмотра: изменить может владелец.')).waitForDisplayed(LONG)
    const text = await boris.$('.cm-content')
    await text.waitForDisplayed(LONG)
    await text.click()
    await boris.keys(['x', 'y', 'Enter'])
    expect(await text.getText()).toBe('Набросок, поправил Борис')
    await screenshot(boris, 'note-view-only')
    // Leaving the note saves whatever it holds: nothing changed, nothing waits to be sent.
    await (await row(boris, ids['Черновики'])).click()
    const kept = await inPage<{ content: string; dirty: boolean }>(boris, `return await window.__velmar.api.getNode(args[0])`, ids['Черновик'])
    expect(kept).toMatchObject({ content: 'Набросок, поправил Борис', dirty: false })
    expect(await store<boolean>(boris, `app.appStore.toast?.error === true`)).toBe(false)
  })
})
