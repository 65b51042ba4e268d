// Page start. The order of these imports is the order of the start: the key copy runs before any
// store module reads the storage, and the stores exist before the root component is mounted.
import './start/bringOverKeys'
import './start/scenario'
import { stores } from './stores'
import { createApp } from 'vue'
import App from './App.vue'
import { markPlatform } from './start/platform'
import { exposeForScenarios } from './start/scenarioHost'
import './styles/base.css'
import './styles/theme.css'
import './styles/fonts.css'
import './styles/code.css'

exposeForScenarios(stores)
markPlatform(document.documentElement, navigator.platform)
createApp(App).mount('#app')
